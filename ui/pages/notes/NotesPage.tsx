import { PendingPage } from "../frame/PendingPage";

export function NotesPage() {
  return <PendingPage title="Заметки" />;
}
