import { mountPage } from "../../kit/mount";
import { OverlayApp } from "./OverlayApp";

mountPage(<OverlayApp />);
