/** The session page's persisted view values: read once on mount, stored on every change. */
import { useCallback, useState } from "react";
import { pageStorage, readFlag, readNumber, writeFlag, writeNumber } from "./storedValues";

export function usePersistedNumber(key: string, fallback: number): [number, (value: number) => void] {
  const [value, setValue] = useState(() => readNumber(pageStorage(), key, fallback));
  const set = useCallback(
    (next: number) => {
      setValue(next);
      writeNumber(pageStorage(), key, next);
    },
    [key],
  );
  return [value, set];
}

export function usePersistedFlag(key: string, fallback: boolean): [boolean, (value: boolean) => void] {
  const [value, setValue] = useState(() => readFlag(pageStorage(), key, fallback));
  const set = useCallback(
    (next: boolean) => {
      setValue(next);
      writeFlag(pageStorage(), key, next);
    },
    [key],
  );
  return [value, set];
}
