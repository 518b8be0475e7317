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

  async function listen(event, fn) {
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    const first = set.size === 0;
    const entry = { fn: fn };
    set.add(entry);
    if (first) await invoke("plugin:event|listen", { event: event });
    return async function unlisten() {
      if (!set.delete(entry)) return;
      if (set.size === 0 && listeners.get(event) === set) {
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
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of Array.from(set)) {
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
