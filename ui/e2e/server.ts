/**
 * A static server that answers like the application's custom scheme: the same lookup order,
 * the production Content-Security-Policy on every HTML page with fresh nonces in place of the
 * placeholders, and `charset=utf-8` on text types.
 */
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { readFile, stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";

export const SCRIPT_NONCE_PLACEHOLDER = "__VANTOREL_SCRIPT_NONCE__";
export const STYLE_NONCE_PLACEHOLDER = "__VANTOREL_STYLE_NONCE__";

const FALLBACK_CSP: [string, string][] = [
  ["default-src", "'self' customprotocol: asset:"],
  ["script-src", "'self'"],
  ["style-src", "'self' 'unsafe-inline'"],
  ["img-src", "'self' asset: http://asset.localhost blob: data:"],
  ["media-src", "'self' blob:"],
  ["connect-src", "ipc: http://ipc.localhost"],
  ["font-src", "'self'"],
  ["object-src", "'none'"],
  ["base-uri", "'self'"],
  ["form-action", "'none'"],
  ["frame-ancestors", "'none'"],
];

const CONFIG_CSP = new URL("../../config/csp.json", import.meta.url);

/** The application's production policy: from the configuration when present, else as released. */
export const PRODUCTION_CSP: [string, string][] = existsSync(CONFIG_CSP)
  ? (JSON.parse(readFileSync(CONFIG_CSP, "utf8")) as { production: [string, string][] }).production
  : FALLBACK_CSP;

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".svg": "image/svg+xml; charset=utf-8",
  ".png": "image/png",
};

const nonce = () => randomBytes(8).readBigUInt64BE().toString(10);

/** Fills the nonce placeholders and returns the page with the policy it must be served under. */
export function withPolicy(html: string): { html: string; csp: string } {
  const policy = new Map(PRODUCTION_CSP);
  const fill = (placeholder: string, directive: string) => {
    const nonces: string[] = [];
    html = html.replaceAll(placeholder, () => {
      const n = nonce();
      nonces.push(n);
      return n;
    });
    if (nonces.length === 0) return;
    let sources = policy.get(directive)!;
    if (!sources.split(" ").includes("'self'")) sources = `'self' ${sources}`;
    policy.set(directive, [sources, ...nonces.map((n) => `'nonce-${n}'`)].join(" "));
  };
  fill(SCRIPT_NONCE_PLACEHOLDER, "script-src");
  fill(STYLE_NONCE_PLACEHOLDER, "style-src");
  return { html, csp: [...policy].map(([k, v]) => `${k} ${v}`).join("; ") };
}

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

export interface StaticServer {
  origin: string;
  /** Pages served so far, with the policy each got. */
  served: { path: string; csp: string | null }[];
  close(): Promise<void>;
}

export async function startServer(root: string, fallback = "/index.html"): Promise<StaticServer> {
  const served: StaticServer["served"] = [];
  const server: Server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? "/", "http://localhost");
      const path = decodeURIComponent(url.pathname);
      const candidates = [path, `${path}.html`, `${path.replace(/\/$/, "")}/index.html`, fallback];
      let file: string | null = null;
      for (const candidate of candidates) {
        const full = normalize(join(root, candidate));
        if ((full === root || full.startsWith(root + sep)) && (await isFile(full))) {
          file = full;
          break;
        }
      }
      if (!file) {
        res.writeHead(404).end();
        return;
      }
      const type = TYPES[extname(file)] ?? "application/octet-stream";
      if (extname(file) === ".html") {
        const { html, csp } = withPolicy(await readFile(file, "utf8"));
        served.push({ path, csp });
        res.writeHead(200, { "content-type": type, "content-security-policy": csp }).end(html);
      } else {
        served.push({ path, csp: null });
        res.writeHead(200, { "content-type": type }).end(await readFile(file));
      }
    } catch (error) {
      res.writeHead(500).end(String(error));
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    served,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
