import { mountPage } from "../../kit/mount";
import { SnipApp } from "./SnipApp";

mountPage(<SnipApp />);
