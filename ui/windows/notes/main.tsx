import { mountPage } from "../../kit/mount";
import { NotesPanelApp } from "./NotesPanelApp";

mountPage(<NotesPanelApp />);
