// The page object of app windows. Injected at document start into the top
// frame of pages on the application's own origin only.
(function () {
  "use strict";
  if (window.__VANTOREL_IPC__) return;
  const LABEL = __VANTOREL_LABEL__;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantorel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);

  let nextChannel = 1;
  const channels = new Map();
  const listeners = new Map();

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = function () {};
      channels.set(this.id, this);
    }
    toJSON() {
      return { __channel: this.id };
    }
  }

  function toBase64(bytes) {
    let out = "";
    const step = 0x8000;
    for (let i = 0; i < bytes.length; i += step) {
      out += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
    }
    return btoa(out);
  }

  function asBytes(args) {
    if (args instanceof Uint8Array) return args;
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    if (Array.isArray(args)) return Uint8Array.from(args);
    return null;
  }

  function headerObject(headers) {
    const out = {};
    if (!headers) return out;
    const entries = typeof headers.forEach === "function" && !(headers instanceof Array) && typeof headers.entries === "function"
      ? Array.from(headers.entries())
      : Object.entries(headers);
    for (const [k, v] of entries) out[String(k).toLowerCase()] = String(v);
    return out;
  }

  async function invoke(cmd, args, options) {
    const msg = { cmd: String(cmd), headers: headerObject(options && options.headers) };
    const used = [];
    const bytes = args === undefined || args === null ? null : asBytes(args);
    if (bytes) {
      msg.raw = toBase64(bytes);
    } else {
      msg.args = args === undefined || args === null ? {} : args;
    }
    const text = JSON.stringify(msg, function (key, value) {
      if (value instanceof Channel) used.push(value.id);
      return value;
    });
    let reply;
    try {
      reply = JSON.parse(await post(text));
    } finally {
      // Every message of a channel arrives before the answer of its call.
      for (const id of used) channels.delete(id);
    }
    if (reply.ok) return reply.value === undefined ? null : reply.value;
    throw reply.error;
  }

  // One native registration per event name, shared by every handler of the
  // page: `ready` settles once the native side has answered it. A refused
  // registration leaves nothing behind, so the next listen asks again instead
  // of resolving on the strength of a group that was never registered.
  async function listen(event, fn) {
    let group = listeners.get(event);
    if (!group) {
      group = { entries: new Set(), ready: invoke("plugin:event|listen", { event: event }) };
      listeners.set(event, group);
      const created = group;
      created.ready.catch(function () {
        if (listeners.get(event) === created) listeners.delete(event);
      });
    }
    const entry = { fn: fn };
    group.entries.add(entry);
    try {
      await group.ready;
    } catch (e) {
      group.entries.delete(entry);
      throw e;
    }
    return async function unlisten() {
      if (!group.entries.delete(entry)) return;
      if (group.entries.size === 0 && listeners.get(event) === group) {
        listeners.delete(event);
        await invoke("plugin:event|unlisten", { event: event });
      }
    };
  }

  const api = {
    label: LABEL,
    invoke: invoke,
    listen: listen,
    emit: function (event, payload) {
      return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo: function (label, event, payload) {
      return invoke("plugin:event|emit_to", { target: label, event: event, payload: payload === undefined ? null : payload });
    },
    Channel: Channel,
    __event: function (event, payload) {
      const group = listeners.get(event);
      if (!group) return;
      for (const entry of Array.from(group.entries)) {
        try {
          entry.fn({ event: event, payload: payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
    __channel: function (id, message) {
      const ch = channels.get(id);
      if (ch && typeof ch.onmessage === "function") ch.onmessage(message);
    },
  };
  Object.defineProperty(window, "__VANTOREL_IPC__", { value: Object.freeze(api), writable: false, configurable: false });
})();
