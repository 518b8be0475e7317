import { mountPage } from "../../kit/mount";
import { PromptApp } from "./PromptApp";

mountPage(<PromptApp />);
