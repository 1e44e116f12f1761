#!/usr/bin/env python3
"""Writes the seed corpus: small real files and messages for each fuzz target.

Run from the repository root; it overwrites only the seed-*.txt files it makes, so regression
inputs saved beside them stay. IPC messages come from contract/ipc.json, one valid call per
command and built-in. Gate tokens are signed with the fixed secret and clock of
gate_token_fuzz.cpp.
"""
import base64, hashlib, hmac, json, os

ROOT = "tests/fuzz/corpus"
SECRET = b"5a" * 32  # what the fixed random source of gate_token_fuzz.cpp draws
NOW = 1_800_000_000


def put(target, name, data):
    os.makedirs(f"{ROOT}/{target}", exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(f"{ROOT}/{target}/seed-{name}.txt", mode) as f:
        f.write(data)


def ipc():
    contract = json.load(open("contract/ipc.json"))
    sample = {"text": "a", "flag": True, "u32": 7, "i32": -3, "u64": 1 << 40, "text_list": ["a", "b"],
              "record_list": [{}], "record": {}}
    calls = list(contract["commands"].items()) + list(contract["builtins"].items())
    for name, spec in calls:
        args = {a["key"]: sample[a["kind"]] for a in spec["args"]}
        put("ipc_args", name.replace(":", "_").replace("|", "_"), json.dumps({"cmd": name, "args": args}))
    dialog = {"cmd": "plugin:dialog|open", "args": {"options": {
        "title": "Pick", "multiple": True, "directory": False, "defaultPath": "/home/u",
        "filters": [{"name": "Text", "extensions": ["txt", "md"]}]}}}
    put("ipc_args", "dialog-full", json.dumps(dialog))
    for name, spec in contract["builtins"].items():
        args = {a["key"]: sample[a["kind"]] for a in spec["args"]}
        put("builtin_args", name.replace(":", "_").replace("|", "_"), json.dumps({"cmd": name, "args": args}))
    put("builtin_args", "dialog-full", json.dumps(dialog))
    put("builtin_args", "dialog-bare", '{"cmd":"plugin:dialog|open","args":{}}')
    put("builtin_args", "listen-bad-name", '{"cmd":"plugin:event|listen","args":{"event":"bad name \u00e9!","handler":1}}')
    put("builtin_args", "window-label", '{"cmd":"plugin:window|hide","args":{"label":"tray","extra":[1]}}')


def tokens():
    def token(tag, subject_key, subject, scope, issued=NOW - 10, lifetime=120):
        payload = json.dumps({"v": tag, subject_key: subject, "nonce": "5a" * 16, "issued_at": issued,
                              "expires_at": issued + lifetime, "scope": scope}, separators=(",", ":"))
        body = base64.urlsafe_b64encode(payload.encode()).rstrip(b"=").decode()
        mac = hmac.new(SECRET, payload.encode(), hashlib.sha256).hexdigest()
        return f"{tag}.{body}.{mac}"

    sudo = hashlib.sha256(b"sudo true").hexdigest()
    path = hashlib.sha256(b"/nonexistent-fuzz/target.txt").hexdigest()
    put("gate_token", "hitl-valid", "\x00" + token("v1", "command_hash", sudo, "shell_run"))
    put("gate_token", "hitl-expired", "\x00" + token("v1", "command_hash", sudo, "shell_run", NOW - 1000))
    put("gate_token", "hitl-elevated", "\x00" + token("v1", "command_hash", sudo, "elevated"))
    put("gate_token", "path-read", "\x01" + token("pv1", "path_hash", path, "read", lifetime=300))
    put("gate_token", "path-write", "\x03" + token("pv1", "path_hash", path, "write", lifetime=300))
    put("gate_token", "garbage", "\x00v1.not-base64!.zz")


def shell():
    n = "0123456789abcdef"
    put("shell_output", "plain-run",
        f"\x10__WRENLY_START__{n}\nhello\r\nworld\n__WRENLY_CWD__{n}/home/u\n__WRENLY_EXIT__{n}0\n")
    put("shell_output", "escapes",
        f"\x03\x1b[?2004h__WRENLY_START__{n}\n\x1b[1;31mred\x1b[0m\rbare\n__WRENLY_CWD__{n}/tmp\n"
        f"\x1b]0;title\x07__WRENLY_EXIT__{n}-127\n")
    put("shell_output", "imitation",
        f"\x01__WRENLY_START__{n}\necho __WRENLY_EXIT__{n}0 inside\n__WRENLY_EXIT__ffffffffffffffff0\n"
        f"x__WRENLY_EXIT__{n}1\n__WRENLY_CWD__{n}relative\n__WRENLY_EXIT__{n}2147483648\n")
    put("shell_output", "utf8-split", ("\x02__WRENLY_START__" + n + "\nżółw ✓ 😀\n__WRENLY_EXIT__" + n + "0\n").encode())


def assets():
    put("asset_scope", "index", "/index.html\n$APPDATA/**\n/home/u/.local/share/x/a.txt")
    put("asset_scope", "encoded", "/assets/%2e%2e/index.html?x=1#y\n*.js\nmain.js")
    put("asset_scope", "glob", "/\n/home/*/**/?.md\n/home/u/a/b/c.md")
    put("asset_scope", "escape", "/missing\nfile\\*\nfile*")


def files():
    put("dotenv", "basic", "# keys\nexport OPENAI_API_KEY=sk-test\nNAME = spaced  # note\n"
        "SINGLE='a\nb'\nDOUBLE=\"tab\\tnew\\n\\$x\"\n")
    put("dotenv", "bom-bad", "\ufeffA=1\n1BAD=2\nC=3\n")
    put("settings", "full", json.dumps({
        "workspaceRoot": "/home/u/work", "trustMode": "yolo", "homeDir": "/home/u",
        "commandPlannerEnabled": True, "commandPlannerModel": "llama3.2:1b",
        "commandPlannerUseChatLocalModel": True, "commandPlannerGgufPath": "/m/x.gguf",
        "useGgufForLocalChat": True, "sandboxShellInYolo": True, "sandboxLevel": "workspace"}, indent=2))
    put("settings", "minimal", '{"workspaceRoot": "/", "trustMode": "standard", "homeDir": "/",'
        ' "commandPlannerEnabled": false, "commandPlannerModel": "phi3",'
        ' "commandPlannerUseChatLocalModel": false, "commandPlannerGgufPath": null}')
    result = {"success": True, "stdout": "ok\n", "stderr": "", "status_code": 0, "cwd": "/tmp",
              "state": "done", "message": None, "duration_ms": 12}
    session = {"id": "chat-1", "title": "Hello", "created_at": 1, "updated_at": 2, "messages": [
        {"role": "assistant", "text": "Hi"},
        {"role": "user", "text": "ls", "command_executed": "ls", "command_result": result}]}
    put("chat_store", "object", json.dumps({"version": 1, "active_id": "chat-1", "sessions": [session]}, indent=2))
    put("chat_store", "array", json.dumps([1, None, [["a", "t", 1, 2, [["user", "x"]]]]]))
    entry = {"id": "uploads-1", "name": "a.md", "category": "uploads", "path": "/p/a.md", "size_bytes": 3,
             "updated_at": "9", "extension": "md"}
    put("knowledge_manifest", "object", json.dumps({"version": 1, "files": [entry]}, indent=2))
    put("knowledge_manifest", "array", '{"version":1,"files":[["uploads-1","a.md","uploads","/p/a.md",3,"9","md"]]}')


ipc(); tokens(); shell(); assets(); files()
