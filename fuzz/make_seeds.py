#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora under fuzz/seeds/<target>/.

Seeds come from the reference vectors in tests/vectors plus a few fixtures
in the agents' own formats below. Run it again after the vectors change;
it replaces the seed folders whole.
"""
import hashlib
import json
import pathlib
import shutil

ROOT = pathlib.Path(__file__).resolve().parent.parent
VECTORS = ROOT / "tests" / "vectors"
SEEDS = ROOT / "fuzz" / "seeds"


def vector(name):
    return json.loads((VECTORS / name).read_text(encoding="utf-8"))


def data(case, key="in"):
    value = case[key]
    return bytes(value) if isinstance(value, list) else value.encode("utf-8")


CLAUDE_TRANSCRIPTS = [
    # typed prompts, sources that are not prompts, block content
    """{"type":"summary","sessionId":"abc"}
{"type":"user","sessionId":"s1","cwd":"/work/repo","promptSource":"typed","timestamp":"2025-03-07T10:00:00.250+01:00","message":{"role":"user","content":"  fix the login bug \\n"}}
{"type":"user","message":{"role":"user","content":"no source"}}
{"type":"user","promptSource":"queued","message":{"content":"queued one"}}
{"type":"user","promptSource":"suggestion_accepted","message":{"content":"accepted one"}}
{"type":"user","promptSource":"typed","message":{"content":[{"type":"text","text":"blocks"}]}}
""",
    # assistant blocks, queued attachments, usage once per message id
    """{"type":"assistant","timestamp":"2025-03-07T10:00:00Z","message":{"id":"m1","usage":{"input_tokens":1,"output_tokens":2,"cache_read_input_tokens":3,"cache_creation_input_tokens":4},"content":[{"type":"thinking","thinking":" hmm "},{"type":"text","text":"one"},{"type":"tool_use","id":"a","name":"Bash","input":{"command":"  ls -la \\n"}}]}}
{"type":"assistant","timestamp":"2025-03-07T10:00:01Z","message":{"id":"m1","usage":{"input_tokens":9},"content":[{"type":"tool_use","id":"b","name":"mcp__github__search","input":{}}]}}
{"type":"attachment","attachment":{"type":"queued_command","prompt":"  next please "}}
{"type":"assistant","isSidechain":true,"sessionId":"main","message":{"id":"m2","usage":{"input_tokens":3,"output_tokens":4},"content":[{"type":"text","text":"sub text"},{"type":"tool_use","id":"t1","name":"Grep","input":{}}]}}
""",
    # look-up commands and their results, paired by tool use id
    """{"type":"assistant","message":{"id":"m1","content":[{"type":"tool_use","id":"s1","name":"Bash","input":{"command":"trov show HEAD"}},{"type":"tool_use","id":"g1","name":"Bash","input":{"command":"git log"}},{"type":"tool_use","id":"q1","name":"Bash","input":{"command":"trov search flaky"}},{"type":"tool_use","id":"l1","name":"Bash","input":{"command":"cd repo && keld log -n 5"}}]}}
{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"g1","content":"commit abc"},{"type":"tool_result","tool_use_id":"q1","content":[{"type":"text","text":"abc  fix"},{"type":"image"},{"type":"text","text":"  def  flaky"}]}]}}
{"type":"user","isSidechain":true,"message":{"content":[{"type":"tool_result","tool_use_id":"s1","content":"  trov show: no session recorded for HEAD\\n"}]}}
{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"l1","content":"0123456789ab  session  fix"}]}}
""",
    # malformed lines among good ones, CRLF line ends, bad UTF-8
    b"not json\r\n[1,2]\r\n{\"type\":1}\r\n{\"type\":\"user\",\"promptSource\":\"typed\",\"message\":{\"content\":\"caf\xc3 \\ud800 ok\"}}\r\n",
]

CURSOR_DOCUMENTS = [
    '{"allComposers":[{"composerId":"c1","lastUpdatedAt":1700000000123},{"id":"c2","createdAt":"1700000000999"},{"composerId":5,"updatedAt":-1.9}]}',
    '{"composerId":"c1","lastUpdatedAt":"+42","fullConversationHeadersOnly":[{"bubbleId":"b1","type":1},{"id":"b2","type":2},{"bubbleId":""},7]}',
    '{"text":"  the prompt ","type":1,"createdAt":1700000000123}',
    '{"richText":"reply","type":"2","timestamp":"99999999999999999999"}',
    '{"folder":"file:///src/my%20app"}',
    '{"folder":"vscode-remote://ssh-remote%2Bh/src/app","workspace":"file://host/a/b.code-workspace"}',
    '{"composerId":"a","composerId":"b","createdAt":9223372036854775807,"lastUpdatedAt":1e300}',
]

OPENCODE_DOCUMENTS = [
    '{"id":"ses_1","directory":"/work/repo","title":"fix login","time":{"created":1700000000000,"updated":1700000000999}}',
    '{"id":"msg_1","sessionID":"ses_1","role":"user","time":{"created":1700000000100}}',
    '{"id":"msg_2","role":"assistant","time":{"created":1700000000200,"completed":1700000000300}}',
    '{"id":"prt_1","type":"text","text":"  add a login form \\n"}',
    '{"type":"reasoning","text":"thinking it over","time":{"start":1}}',
    '{"type":"tool","text":null,"state":{"status":"completed"}}',
    '{"id":"ses_2","directory":"../repo/./sub//","time":null}',
    'null',
]


MCP_SESSIONS = [
    # a whole session: initialize, the initialized notification, a listing and calls
    """{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c","version":"1"}}}
{"jsonrpc":"2.0","method":"notifications/initialized"}
{"jsonrpc":"2.0","id":1,"method":"tools/list"}
{"jsonrpc":"2.0","id":"two","method":"tools/call","params":{"name":"search_sessions","arguments":{"query":"flaky","limit":5}}}
{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_sessions","arguments":{"query":"x","fail":true}}}
{"jsonrpc":"2.0","id":4,"method":"ping"}
""",
    # batches under the version that has them, and broken messages
    """{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}\r
[{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"x"},7,[]]
[]
{"jsonrpc":"2.0","id":null,"method":"ping"}
{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_sessions","arguments":{"query":"","limit":1.5,"other":1}}}
{"jsonrpc":"1.0","id":3}
{"jsonrpc":"2.0",
""",
]


def seeds():
    out = {}
    out["session_note"] = [data(c) for c in vector("json_decode.json")]
    out["session_note"] += [
        d["document"].encode("utf-8")
        for d in vector("json_documents.json")
        if d["kind"] == "session"
    ]
    out["claude_transcript"] = [
        t if isinstance(t, bytes) else t.encode("utf-8") for t in CLAUDE_TRANSCRIPTS
    ]
    out["cursor_pick"] = [d.encode("utf-8") for d in CURSOR_DOCUMENTS]
    out["opencode_records"] = [d.encode("utf-8") for d in OPENCODE_DOCUMENTS]
    out["host_path"] = [data(c) for c in vector("url_host_path.json")]
    out["flag_parse"] = [
        b"\0".join(a.encode("utf-8") for a in c["args"]) for c in vector("flags.json")["cases"]
    ]
    out["web_truncate"] = [data(c) for c in vector("truncate.json")]
    out["web_diff"] = [data(c) for c in vector("html_escape.json")["diff_lines"]]
    out["mcp_messages"] = [s.encode("utf-8") for s in MCP_SESSIONS]
    return out


def main():
    for target, inputs in seeds().items():
        folder = SEEDS / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        seen = set()
        for blob in inputs:
            digest = hashlib.sha1(blob).hexdigest()[:16]
            if digest in seen:
                continue
            seen.add(digest)
            (folder / digest).write_bytes(blob)
        print(f"{target}: {len(seen)} seeds")


if __name__ == "__main__":
    main()
