/** The cabinet's records as the page relies on them, and the job-site records of the planner. */

export interface KabinetStage {
  stageId: string;
  /** ISO 8601 date and time; a text the date parser rejects never matches a window. */
  startsAt: string;
  durationMin: number;
  company: string;
  role: string;
  stage: string;
  vacancyUrl?: string;
}

export interface KabinetDocument {
  kind: string;
  text: string;
}

export interface KabinetPastInterview {
  company: string;
  stage: string;
  at: string;
  summary: string;
}

export interface KabinetAccount {
  menteeName: string;
  upcoming: KabinetStage[];
  documents: KabinetDocument[];
  past: KabinetPastInterview[];
  zenro?: { connected: boolean; limitRub: number | null } | null;
}

// ---- job site ----------------------------------------------------------------------------------

export interface HhResume {
  hash: string;
  title: string;
  published?: boolean;
}

export interface HhAccount {
  loggedIn: boolean;
  userType: string;
  name: string;
  resumes: HhResume[];
  host: string;
}

export interface HhSearchItem {
  id: string;
  title: string;
  company: string;
  salary: string;
  area: string;
  url: string;
  publishedAt: string;
  letterRequired: boolean;
  hasTest: boolean;
  responded: boolean;
}

export interface HhSearchData {
  total: number;
  pages: number;
  items: HhSearchItem[];
}

export interface HhVacancyData {
  id: string;
  title: string;
  company: string;
  description: string;
  skills: string[];
  salary: string;
  area: string;
  closed: boolean;
}

export interface HhPreflightData {
  kind: string;
  letterRequired?: boolean;
  letterMaxLength?: number | null;
  error?: string | null;
}

export interface HhApplyData {
  kind: string;
  status?: number | null;
  preview?: string | null;
  error?: string | null;
}

export interface PlanSearch {
  query?: string;
  areaIds?: number[];
  remoteOnly?: boolean;
  salaryFrom?: number;
  experience?: string[];
  searchPeriodDays?: number;
  excludeWords?: string[];
  excludeCompanies?: string[];
}

export interface AutoApplyPlan {
  enabled: boolean;
  menteeOn: boolean;
  resumeHash: string;
  search: PlanSearch;
  pace: { perHour?: number };
  quota: { inHours?: boolean; hourLeft?: number; dayLeft?: number; nextAt?: string };
  seen: string[];
}

export interface VacancyCard {
  id: string;
  title: string;
  company: string;
  salary: string;
  area: string;
  url: string;
  description: string;
  skills: string[];
  letterRequired: boolean;
  letterMaxLength: number | null;
}

export interface ClaimReply {
  ok: boolean;
  id?: string;
  letter?: string;
  reason?: string;
  message?: string;
  nextAt?: string;
}

export type BlockReason = "login" | "captcha" | "broken" | "limit";
