#!/usr/bin/env python3
"""Lists user-visible string literals in src/ that bypass gettext.

A literal counts as user-visible when it is an argument of a call that puts
text on screen (labels, tooltips, titles, toasts, dialogs, menus, accessible
names). Such a literal must be wrapped in _(), N_(), C_() or ngettext().
Exits 1 and prints file:line: call "text" for each one found.
"""
import pathlib
import re
import sys

# Calls whose string arguments reach the screen.
SETTERS = [
    r"gtk_label_new", r"gtk_label_set_text", r"gtk_label_set_label", r"gtk_label_set_markup",
    r"gtk_button_new_with_label", r"gtk_button_new_with_mnemonic", r"gtk_button_set_label",
    r"gtk_check_button_new_with_label", r"gtk_widget_set_tooltip_text", r"gtk_widget_set_tooltip_markup",
    r"gtk_window_set_title", r"gtk_menu_button_set_label", r"gtk_string_list_append",
    r"gtk_shortcuts_\w+", r"gtk_progress_bar_set_text", r"gtk_entry_set_placeholder_text",
    r"adw_toast_new", r"adw_toast_set_title", r"adw_toast_set_button_label",
    r"adw_preferences_row_set_title", r"adw_preferences_group_set_title",
    r"adw_preferences_group_set_description", r"adw_preferences_page_set_title",
    r"adw_action_row_set_subtitle", r"adw_expander_row_set_subtitle", r"adw_combo_row_set_model",
    r"adw_status_page_set_title", r"adw_status_page_set_description",
    r"adw_window_title_set_title", r"adw_window_title_set_subtitle", r"adw_window_title_new",
    r"adw_message_dialog_new", r"adw_message_dialog_set_heading", r"adw_message_dialog_set_body",
    r"adw_message_dialog_add_response", r"adw_message_dialog_format_\w+",
    r"adw_button_content_set_label", r"adw_split_button_set_label",
    r"add_response", r"alert_dialog_new", r"_toast", r"_icon_button", r"_label_button",
    r"g_menu_append", r"g_menu_item_new", r"g_menu_append_section", r"g_menu_append_submenu",
    r"gtk_accessible_update_property", r"ScanError", r"SaveResult",
]
CALL = re.compile(r"\b(" + "|".join(SETTERS) + r")\s*\(")
STRING = re.compile(r'"(?:[^"\\]|\\.)*"')
WRAP = re.compile(r"\b(?:_|N_|C_|NC_|ngettext|g_dngettext)\s*\(\s*$")
# Literals that are not words: empty, icon names, action names, response ids.
NOT_TEXT = re.compile(r'^"(|[a-z0-9_.-]+|[a-z]+\.[a-z0-9_-]+|[\W\d_]*)"$')


def call_arguments(text, start):
    """The text between the call's opening parenthesis and its closing one."""
    depth = 0
    for i in range(start, len(text)):
        c = text[i]
        if c == '"':
            m = STRING.match(text, i)
            if m:
                continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return text[start:i + 1]
    return text[start:]


def findings(root):
    for path in sorted(pathlib.Path(root, "src").rglob("*.cpp")):
        text = path.read_text(encoding="utf-8")
        for call in CALL.finditer(text):
            args_start = call.end() - 1
            args = call_arguments(text, args_start)
            for lit in STRING.finditer(args):
                literal = lit.group(0)
                if NOT_TEXT.match(literal):
                    continue
                before = args[:lit.start()]
                if WRAP.search(before):
                    continue
                line = text.count("\n", 0, args_start + lit.start()) + 1
                yield f"{path.relative_to(root)}:{line}: {call.group(1)} {literal}"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = list(findings(root))
    for f in found:
        print(f)
    if found:
        print(f"{len(found)} user-visible string(s) bypass gettext", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
