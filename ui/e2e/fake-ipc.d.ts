export interface FakeCall {
  cmd: string;
  args: Record<string, unknown> | null;
  body: number[] | null;
  headers: Record<string, string> | null;
}

export interface FakeIpcConfig {
  label?: string;
  permissions?: { windows: Record<string, string[]>; knownCommands?: string[] } | null;
  files?: Record<string, Record<string, unknown>>;
  storeFiles?: string[];
  answers?: Record<string, unknown>;
}

export interface FakeIpcControl {
  label: string;
  calls: FakeCall[];
  emitted: { event: string; payload: unknown; target: string | null }[];
  files: Record<string, Record<string, unknown>>;
  saves: number;
  answer(cmd: string, value: unknown): void;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  commands(): string[];
}

declare global {
  // eslint-disable-next-line no-var
  var __installFakeVantorelIpc: (config?: FakeIpcConfig) => FakeIpcControl;
  interface Window {
    __fakeIpc?: FakeIpcControl;
    __fakeIpcBus?: (event: string, payload: unknown) => void;
  }
}
