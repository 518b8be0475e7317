/*
 * A stand-in for the page object the native side injects (window.__VANTOREL_IPC__), for tests.
 * Plain script: loaded by Playwright's addInitScript before any page script, and imported by
 * the unit tests. `globalThis.__installFakeVantorelIpc(config)` installs it and returns the
 * control object, also reachable as `window.__fakeIpc`.
 *
 * config = {
 *   label: "main",                       // the calling window
 *   permissions: { windows: {label: [allowed names…]}, knownCommands?: [...] } | null  // null: all allowed
 *   files: { "settings.json": {...} },   // contents of the key-value stores
 *   storeFiles: ["settings.json", …],     // the stores pages may open (default: the application's two)
 *   answers: { cmd: answer },            // scripted answers (see `answer` below)
 * }
 * An answer is a JSON value (the result), {__error: "text"} (a rejection), a promise of a value
 * (from a function answer that asks the test, e.g. a store shared by several pages),
 * {__stream: [messages…], __result: value | __error: "text"} (channel messages first, in order),
 * or {__stream: [messages…], __hold: true}: the messages, then no answer ever (work under way).
 * Unscripted commands resolve with null; the store plugin works on `files` in memory. Events
 * emitted by the page reach its own listeners too, as they do every listening window's, and
 * are handed to `window.__fakeIpcBus(event, payload)` when a test installed one to relay them
 * to its other pages.
 */
(function () {
  function install(config) {
    config = config || {};
    var label = config.label || "main";
    var table = config.permissions ? config.permissions.windows : null;
    var known = null;
    if (table) {
      known = {};
      (config.permissions.knownCommands || []).forEach(function (name) {
        known[name] = true;
      });
      Object.keys(table).forEach(function (w) {
        table[w].forEach(function (name) {
          known[name] = true;
        });
      });
    }
    var answers = Object.assign({}, config.answers || {});
    var files = JSON.parse(JSON.stringify(config.files || {}));
    var storeFiles = config.storeFiles || ["settings.json", "contexts.json"];
    var stores = {}; // rid → {path, data}
    var nextRid = 1;
    var channels = {};
    var nextChannel = 1;
    var listeners = {}; // event → [{id, handler}]
    var nextListener = 1;

    var control = {
      label: label,
      calls: [],
      emitted: [],
      files: files,
      saves: 0,
      /** Scripts the answer of one command (a value, or a function of args). */
      answer: function (cmd, value) {
        answers[cmd] = value;
      },
      /** Delivers a native event to this page's listeners. */
      emit: function (event, payload) {
        (listeners[event] || []).slice().forEach(function (l) {
          l.handler({ event: event, payload: payload });
        });
      },
      listenerCount: function (event) {
        return (listeners[event] || []).length;
      },
      commands: function () {
        return control.calls.map(function (c) {
          return c.cmd;
        });
      },
    };

    function check(name) {
      if (!table) return null;
      if (!known[name]) return "Command " + name + " not found";
      if ((table[label] || []).indexOf(name) < 0) return "Command " + name + " not allowed by ACL";
      return null;
    }

    function serialise(args) {
      return JSON.parse(
        JSON.stringify(args, function (_key, value) {
          if (value instanceof FakeChannel) return { __channel: value.__id };
          return value;
        }),
      );
    }

    function FakeChannel() {
      this.__id = nextChannel++;
      this.onmessage = null;
      channels[this.__id] = this;
    }

    function storeCommand(op, args) {
      var s = args && args.rid != null ? stores[args.rid] : null;
      if (op === "load" || op === "get_store") {
        if (storeFiles.indexOf(args.path) < 0) throw "store `" + args.path + "` is not available to pages";
      } else if (!s) {
        throw "The resource id " + JSON.stringify(args && args.rid) + " is invalid.";
      }
      switch (op) {
        case "load":
          if (!files[args.path]) files[args.path] = {};
          var rid = nextRid++;
          stores[rid] = { path: args.path };
          return rid;
        case "get_store":
          for (var r in stores) if (stores[r].path === args.path) return Number(r);
          return null;
        case "get":
          var data = files[s.path];
          var has = Object.prototype.hasOwnProperty.call(data, args.key);
          return [has ? data[args.key] : null, has];
        case "set":
          files[s.path][args.key] = args.value;
          return null;
        case "has":
          return Object.prototype.hasOwnProperty.call(files[s.path], args.key);
        case "delete":
          var existed = Object.prototype.hasOwnProperty.call(files[s.path], args.key);
          delete files[s.path][args.key];
          return existed;
        case "keys":
          return Object.keys(files[s.path]);
        case "values":
          return Object.values(files[s.path]);
        case "entries":
          return Object.entries(files[s.path]);
        case "length":
          return Object.keys(files[s.path]).length;
        case "clear":
        case "reset":
          files[s.path] = {};
          return null;
        case "reload":
          return null;
        case "save":
          control.saves++;
          return null;
      }
      throw "Command plugin:store|" + op + " not found";
    }

    function respond(cmd, args) {
      var answer = Object.prototype.hasOwnProperty.call(answers, cmd) ? answers[cmd] : undefined;
      if (typeof answer === "function") answer = answer(args, control);
      if (answer && typeof answer.then === "function") {
        return answer.then(function (value) {
          return value === undefined ? null : JSON.parse(JSON.stringify(value));
        });
      }
      if (answer === undefined && cmd.indexOf("plugin:store|") === 0) {
        return Promise.resolve(storeCommand(cmd.slice("plugin:store|".length), args));
      }
      if (answer === undefined) return Promise.resolve(null);
      if (answer && typeof answer === "object" && !Array.isArray(answer)) {
        if (answer.__stream) {
          var channelRef = Object.keys(args || {})
            .map(function (k) {
              return args[k];
            })
            .filter(function (v) {
              return v && typeof v === "object" && v.__channel;
            })[0];
          var channel = channelRef ? channels[channelRef.__channel] : null;
          return answer.__stream
            .reduce(function (p, message) {
              return p.then(function () {
                if (channel && channel.onmessage) channel.onmessage(message);
              });
            }, Promise.resolve())
            .then(function () {
              if (answer.__hold) return new Promise(function () {});
              if ("__error" in answer) throw answer.__error;
              return answer.__result === undefined ? null : answer.__result;
            });
        }
        if ("__error" in answer) return Promise.reject(answer.__error);
      }
      return Promise.resolve(JSON.parse(JSON.stringify(answer)));
    }

    var ipc = {
      label: label,
      Channel: FakeChannel,
      invoke: function (cmd, args, options) {
        var raw = args instanceof Uint8Array || Array.isArray(args);
        var call = {
          cmd: cmd,
          args: raw ? null : args === undefined ? null : serialise(args),
          body: raw ? Array.from(args) : null,
          headers: (options && options.headers) || null,
        };
        control.calls.push(call);
        var refused = check(cmd);
        if (refused) return Promise.reject(refused);
        try {
          return respond(cmd, call.args);
        } catch (e) {
          return Promise.reject(String(e));
        }
      },
      listen: function (event, handler) {
        var refused = check("plugin:event|listen");
        if (refused) return Promise.reject(refused);
        var id = nextListener++;
        (listeners[event] = listeners[event] || []).push({ id: id, handler: handler });
        return Promise.resolve(function () {
          listeners[event] = (listeners[event] || []).filter(function (l) {
            return l.id !== id;
          });
        });
      },
      emit: function (event, payload) {
        var refused = check("plugin:event|emit");
        if (refused) return Promise.reject(refused);
        payload = payload === undefined ? null : payload;
        control.emitted.push({ event: event, payload: payload, target: null });
        return Promise.resolve().then(function () {
          control.emit(event, JSON.parse(JSON.stringify(payload)));
          // Other windows of a test share this bus when the test relays it (see e2e/bus.ts).
          if (typeof window.__fakeIpcBus === "function") window.__fakeIpcBus(event, JSON.parse(JSON.stringify(payload)));
        });
      },
      emitTo: function (target, event, payload) {
        var refused = check("plugin:event|emit_to");
        if (refused) return Promise.reject(refused);
        payload = payload === undefined ? null : payload;
        control.emitted.push({ event: event, payload: payload, target: target });
        return Promise.resolve().then(function () {
          if (target === label) control.emit(event, JSON.parse(JSON.stringify(payload)));
        });
      },
    };

    Object.defineProperty(window, "__VANTOREL_IPC__", { value: ipc, configurable: true, writable: true });
    window.__fakeIpc = control;
    return control;
  }
  globalThis.__installFakeVantorelIpc = install;
})();
