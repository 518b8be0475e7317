import { mountPage } from "../../kit/mount";
import { NotesApp } from "./NotesApp";

mountPage(<NotesApp />);
