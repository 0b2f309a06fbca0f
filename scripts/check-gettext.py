#!/usr/bin/env python3
"""Lists user-visible string literals in src/ that bypass gettext.

A literal counts as user-visible when it is an argument of a call that puts
text on screen (labels, tooltips, titles, toasts, dialogs, menus, accessible
names, preference rows, the window's own builders of such widgets). Such a
literal must be wrapped in _(), N_(), C_() or ngettext().
Also lists source files that use gettext but are missing from po/POTFILES,
whose strings xgettext would never see.
Exits 1 and prints file:line: call "text" for each one found.
Usage: check-gettext.py [project folder]
"""
import pathlib
import re
import sys

# Calls whose string arguments reach the screen.
SETTERS = [
    # GTK and libadwaita setters and constructors of visible text
    r"gtk_\w+_set_(?:text|label|markup|title|tooltip_text|tooltip_markup|placeholder_text)",
    r"gtk_\w+_new_with_(?:label|mnemonic)", r"gtk_label_new", r"gtk_string_list_append",
    r"gtk_shortcuts_\w+", r"gtk_file_chooser_native_new", r"gtk_print_operation_set_job_name",
    r"adw_\w+_set_(?:title|subtitle|description|heading|body|label|button_label|tooltip_text)",
    r"adw_toast_new", r"adw_window_title_new", r"adw_message_dialog_new",
    r"adw_message_dialog_add_response", r"adw_message_dialog_format_\w+",
    r"gtk_accessible_update_property", r"g_menu_append", r"g_menu_item_new", r"g_menu_append_section",
    r"g_menu_append_submenu",
    # the program's own builders and messages
    r"add_response", r"alert_dialog_new", r"alert_dialog_add_response", r"_toast", r"_page_toast_show",
    r"_icon_button", r"_label_button", r"_build_entry_dialog", r"action_button", r"labelled", r"boxed_row",
    r"group_new", r"combo_row_new", r"switch_row_new", r"choose_folder", r"ScanError", r"SaveResult",
]
CALL = re.compile(r"\b(" + "|".join(SETTERS) + r")\s*\(")
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')
WRAP = re.compile(r"\b(?:_|N_|C_|NC_|ngettext|g_dngettext|g_dgettext)\s*\(")
# Literals that are not words: empty, icon names, action names, response
# ids, punctuation and numbers.
NOT_TEXT = re.compile(r'^"(|[a-z0-9_.-]+|[a-z]+\.[a-z0-9_-]+|[\W\d_]*)"$')
# Names that stay as they are in every language.
KEEP = {'"Paperloom"'}
# A file that uses gettext.
USES_GETTEXT = re.compile(r"\b(?:_|N_|C_|NC_|ngettext)\(\s*\"")
COMMENT_OR_STRING = re.compile(
    r'R"(\w*)\(.*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|//[^\n]*|/\*.*?\*/', re.S)


def without_comments(text):
    """The source with its comments blanked out; lines stay where they were."""
    def blank(m):
        s = m.group(0)
        return re.sub(r"[^\n]", " ", s) if s.startswith("/") else s
    return COMMENT_OR_STRING.sub(blank, text)


def call_arguments(text, start):
    """The text from the call's opening parenthesis to its closing one."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c == '"':
            m = STRING.match(text, i)
            if m:
                i = m.end()
                continue
        elif c == "'":
            i += 4 if text.startswith("\\", i + 1) else 3  # a character literal
            continue
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return text[start:i + 1]
        i += 1
    return text[start:]


def sources(root):
    src = pathlib.Path(root, "src")
    return sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".h"))


def bypassing_literals(root):
    for path in sources(root):
        text = without_comments(path.read_text(encoding="utf-8"))
        # Every literal inside the arguments of a gettext call is wrapped.
        wrapped = []
        for w in WRAP.finditer(text):
            wrapped.append((w.end() - 1, w.end() - 1 + len(call_arguments(text, w.end() - 1))))
        for call in CALL.finditer(text):
            args_start = call.end() - 1
            args = call_arguments(text, args_start)
            for lit in STRING.finditer(args):
                literal = lit.group(0)
                at = args_start + lit.start()
                if NOT_TEXT.match(literal) or literal in KEEP:
                    continue
                if any(start < at < end for start, end in wrapped):
                    continue
                line = text.count("\n", 0, at) + 1
                yield f"{path.relative_to(root)}:{line}: {call.group(1)} {literal}"


def missing_from_potfiles(root):
    potfiles = pathlib.Path(root, "po", "POTFILES")
    listed = set()
    if potfiles.exists():
        for line in potfiles.read_text(encoding="utf-8").splitlines():
            line = line.strip()
            if line and not line.startswith("#"):
                listed.add(line)
    for path in sources(root):
        name = path.relative_to(root).as_posix()
        if name not in listed and USES_GETTEXT.search(without_comments(path.read_text(encoding="utf-8"))):
            yield f"{name}: uses gettext but is not listed in po/POTFILES"


def findings(root):
    yield from bypassing_literals(root)
    yield from missing_from_potfiles(root)


def main():
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = list(findings(root))
    for f in found:
        print(f)
    if found:
        print(f"{len(found)} user-visible string(s) bypass gettext", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
