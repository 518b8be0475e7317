import { mountPage } from "../kit/mount";
import { ControlPanel } from "./ControlPanel";

mountPage(<ControlPanel />);
