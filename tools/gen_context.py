#!/usr/bin/env python3
"""Generates the application context from config/: identity, windows, policy,
per-window grants and updater settings, as C++ (compiled in) and as JSON (for
the page tests)."""
import argparse
import json
import os
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def resolve(config_dir):
    app = load(os.path.join(config_dir, "app.json"))
    csp = load(os.path.join(config_dir, "csp.json"))
    main_set = load(os.path.join(config_dir, "permissions", "main-commands.json"))
    plugins = load(os.path.join(config_dir, "permissions", "plugins.json"))

    app_commands = []
    for perm in main_set["permissions"]:
        if not perm.startswith("allow-"):
            sys.exit(f"main-commands: unexpected permission {perm}")
        app_commands.append(perm[len("allow-"):].replace("-", "_"))
    if len(set(app_commands)) != len(app_commands):
        sys.exit("main-commands: a command is listed twice")
    acl = {"allow-" + c.replace("_", "-"): [c] for c in app_commands}

    def expand(perm):
        if perm == "main-commands":
            return list(app_commands)
        if perm in acl:
            return acl[perm]
        if perm in plugins:
            return plugins[perm]
        sys.exit(f"unknown permission {perm}")

    grants = {}
    for cap_name in app["capabilities"]:
        cap = load(os.path.join(config_dir, "capabilities", cap_name + ".json"))
        for window in cap["windows"]:
            names = grants.setdefault(window, [])
            for perm in cap["permissions"]:
                for cmd in expand(perm):
                    if cmd not in names:
                        names.append(cmd)

    known = list(app_commands)
    for cmds in plugins.values():
        for c in cmds:
            if c not in known:
                known.append(c)
    return app, csp, app_commands, grants, known


def cpp_str(s):
    out = '"'
    for b in s.encode("utf-8"):
        ch = chr(b)
        if ch in '"\\':
            out += "\\" + ch
        elif 32 <= b < 127:
            out += ch
        else:
            out += "\\%03o" % b
    return out + '"'


def cpp_bool(b):
    return "true" if b else "false"


def cpp_opt(v):
    return f"std::optional<double>({float(v)!r})" if v is not None else "std::nullopt"


def write_cpp(out, config_dir, app, csp, grants, known, backend_url, pubkey):
    lines = [
        "// Generated from config/ by tools/gen_context.py. Do not edit.",
        '#include "framework/context.h"',
        "",
        "namespace vantorel::generated {",
        "",
        "fw::AppContext context_without_assets() {",
        "  fw::AppContext c;",
        f"  c.product_name = {cpp_str(app['productName'])};",
        f"  c.version = {cpp_str(app['version'])};",
        f"  c.identifier = {cpp_str(app['identifier'])};",
    ]
    for w in app["windows"]:
        lines.append("  {")
        lines.append("    fw::WindowConfig w;")
        lines.append(f"    w.label = {cpp_str(w['label'])};")
        lines.append(f"    w.url = {cpp_str(w['url'])};")
        lines.append(f"    w.title = {cpp_str(w['title'])};")
        lines.append(f"    w.width = {float(w['width'])!r};")
        lines.append(f"    w.height = {float(w['height'])!r};")
        lines.append(f"    w.min_width = {cpp_opt(w.get('minWidth'))};")
        lines.append(f"    w.min_height = {cpp_opt(w.get('minHeight'))};")
        for key, field in [("create", "create"), ("visible", "visible"), ("focus", "focus"), ("center", "center"),
                           ("resizable", "resizable"), ("decorations", "decorations"),
                           ("transparent", "transparent"), ("shadow", "shadow"),
                           ("alwaysOnTop", "always_on_top"), ("skipTaskbar", "skip_taskbar"),
                           ("contentProtected", "content_protected")]:
            lines.append(f"    w.{field} = {cpp_bool(w[key])};")
        lines.append("    c.windows.push_back(std::move(w));")
        lines.append("  }")
    for name, sources in csp["production"]:
        lines.append(f"  c.csp.emplace_back({cpp_str(name)}, {cpp_str(sources)});")
    for label, cmds in grants.items():
        lines.append(f"  c.grants[{cpp_str(label)}] = {{" + ", ".join(cpp_str(x) for x in cmds) + "};")
    lines.append("  c.known_commands = {" + ", ".join(cpp_str(x) for x in known) + "};")
    lines.append("  c.opener_scope = {" + ", ".join(cpp_str(x) for x in app["opener"]["scope"]) + "};")
    updater = load(os.path.join(config_dir, "updater.json"))
    lines.append(f"  c.updater.endpoints = {{{cpp_str(backend_url.rstrip('/') + updater['endpointPath'])}}};")
    lines.append(f"  c.updater.pubkey = {cpp_str(pubkey)};")
    lines.append(f"  c.updater.windows_install_mode = {cpp_str(updater['windows']['installMode'])};")
    lines += ["  return c;", "}", "", "}  // namespace vantorel::generated", ""]
    text = "\n".join(lines)
    if os.path.exists(out):
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument("--config", default=os.path.join(here, "..", "config"))
    p.add_argument("--cpp")
    p.add_argument("--permissions-json")
    p.add_argument("--backend-url", default="https://backend.invalid")
    p.add_argument("--pubkey", default="")
    a = p.parse_args()
    app, csp, app_commands, grants, known = resolve(a.config)
    if len(app_commands) != 86:
        sys.exit(f"expected 86 application commands, found {len(app_commands)}")
    if a.cpp:
        os.makedirs(os.path.dirname(os.path.abspath(a.cpp)), exist_ok=True)
        write_cpp(a.cpp, a.config, app, csp, grants, known, a.backend_url, a.pubkey)
    if a.permissions_json:
        os.makedirs(os.path.dirname(os.path.abspath(a.permissions_json)), exist_ok=True)
        with open(a.permissions_json, "w", encoding="utf-8") as f:
            json.dump({"appCommands": app_commands, "knownCommands": known, "windows": grants}, f,
                      ensure_ascii=False, indent=2)


if __name__ == "__main__":
    main()
