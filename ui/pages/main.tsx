import { getPlatformInfo } from "../audio/platform";
import { isInShell } from "../bridge/ipc";
import { mountPage } from "../kit/mount";
import { ControlPanel } from "./ControlPanel";

// Asked once as the page loads, so the pages that need it find it cached.
if (isInShell()) void getPlatformInfo();
mountPage(<ControlPanel />);
