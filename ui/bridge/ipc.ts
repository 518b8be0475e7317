/**
 * The page object that the native side injects at document start into every app window:
 * `window.__VANTOREL_IPC__`. Everything in the pages reaches the native core through it,
 * and only through the functions of this folder.
 *
 * - `invoke(cmd, args?, { headers? })`: args is a JSON object, or bytes (`Uint8Array` or an
 *   array of numbers) sent as the raw request body. Resolves with the command's JSON result
 *   (null for none); rejects with the plain error string.
 * - `listen(event, handler)`: resolves, once the native side registered the listener, to the
 *   function that removes it. The handler receives the envelope `{ event, payload }`.
 * - `emit(event, payload)` to every window; `emitTo(label, event, payload)` to one window.
 * - `new Channel()`: set `onmessage`; pass the object inside `invoke` args (the page object
 *   sends it as `{"__channel": id}`). Messages arrive in order, all before the command's reply.
 * - `label`: the calling window's label.
 */

export interface EventEnvelope<T = unknown> {
  event: string;
  payload: T;
}

export interface IpcChannel<T = unknown> {
  onmessage: ((message: T) => void) | null;
}

export type InvokeArgs = Record<string, unknown> | Uint8Array | number[];

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface VantorelIpc {
  invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (envelope: EventEnvelope<T>) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void> | void;
  emitTo(label: string, event: string, payload?: unknown): Promise<void> | void;
  Channel: new <T = unknown>() => IpcChannel<T>;
  readonly label: string;
}

declare global {
  interface Window {
    __VANTOREL_IPC__?: VantorelIpc;
  }
}

/** True when the page runs inside the application (the injected page object is present). */
export function isInShell(): boolean {
  return typeof window !== "undefined" && window.__VANTOREL_IPC__ != null;
}

function pageObject(cmd: string): VantorelIpc {
  const ipc = typeof window !== "undefined" ? window.__VANTOREL_IPC__ : undefined;
  if (!ipc) throw new Error(`${cmd}: недоступно вне приложения`);
  return ipc;
}

/** Invokes a command or plugin command by name; outside the shell it rejects. */
export async function invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  const ipc = pageObject(cmd);
  return (await (options ? ipc.invoke(cmd, args, options) : args === undefined ? ipc.invoke(cmd) : ipc.invoke(cmd, args))) as T;
}

/** A new IPC channel whose messages go to `onMessage` in the order sent. */
export function createChannel<T>(onMessage: (message: T) => void): IpcChannel<T> {
  const ipc = pageObject("channel");
  const channel = new ipc.Channel<T>();
  channel.onmessage = onMessage;
  return channel;
}

export function currentLabel(): string | null {
  return isInShell() ? window.__VANTOREL_IPC__!.label : null;
}

export function ipcListen<T>(event: string, handler: (envelope: EventEnvelope<T>) => void): Promise<() => void> {
  return pageObject("listen").listen<T>(event, handler);
}

export async function ipcEmit(event: string, payload?: unknown): Promise<void> {
  await pageObject("emit").emit(event, payload);
}

export async function ipcEmitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await pageObject("emitTo").emitTo(label, event, payload);
}
