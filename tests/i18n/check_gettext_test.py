#!/usr/bin/env python3
"""Cases for scripts/check-gettext.py: what it must report and what not.

    check_gettext_test.py SCRIPTS_FOLDER
"""
import importlib.machinery
import pathlib
import sys
import tempfile
import types
import unittest

SCRIPTS = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "scripts")
loader = importlib.machinery.SourceFileLoader("check_gettext", str(SCRIPTS / "check-gettext.py"))
check = types.ModuleType(loader.name)
loader.exec_module(check)

# (source of src/a.cpp, findings expected for it)
CASES = [
    ('gtk_label_new("Contrast");', ['src/a.cpp:1: gtk_label_new "Contrast"']),
    ('gtk_label_new(_("Contrast"));', []),
    ('adw_preferences_row_set_title(row, "Page size");', ['src/a.cpp:1: adw_preferences_row_set_title "Page size"']),
    ('adw_action_row_set_subtitle(row, N_("Later"));', []),
    ('_toast("Deleted " + std::to_string(n) + " documents");',
     ['src/a.cpp:1: _toast "Deleted "', 'src/a.cpp:1: _toast " documents"']),
    ('_toast(format_message(ngettext("%d page", "%d pages", n), n));', []),
    ('_toast(_("Renamed to ") + name + " again");', ['src/a.cpp:1: _toast " again"']),
    ('x();\nalert_dialog_new(window,\n    "Delete documents", body);',
     ['src/a.cpp:3: alert_dialog_new "Delete documents"']),
    # Icon names, action names, response ids and punctuation are no text.
    ('_icon_button("edit-undo-symbolic", _("Undo"), &W::on_undo);', []),
    ('alert_dialog_add_response(d, "cancel", _("Cancel"));', []),
    ('g_menu_append(menu, _("About"), "app.about");', []),
    ('_toast(error + " (" + kept + ")");', []),
    ('gtk_accessible_update_property(a, GTK_ACCESSIBLE_PROPERTY_LABEL, "Zoom", -1);',
     ['src/a.cpp:1: gtk_accessible_update_property "Zoom"']),
    # The program's name stays as it is.
    ('gtk_window_set_title(window, "Paperloom");', []),
    # A bracket inside a string does not stretch the call over later code.
    ('gtk_label_new(_("Pages (all"));\ng_print("log text");', []),
    # Comments and character literals are no calls and no strings.
    ('// gtk_label_new("old label");\n/* _toast("gone"); */', []),
    ("if (c == '\"') gtk_label_new(\"Quote\");", ['src/a.cpp:1: gtk_label_new "Quote"']),
    ('std::string s = "Not on screen";\nlog("Scan failed");', []),
]


class CheckGettext(unittest.TestCase):
    def findings(self, files, potfiles=("src/a.cpp",)):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                path = pathlib.Path(root, name)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text + "\n", encoding="utf-8")
            pathlib.Path(root, "po").mkdir(exist_ok=True)
            pathlib.Path(root, "po", "POTFILES").write_text("# files\n" + "\n".join(potfiles) + "\n")
            return list(check.findings(root))

    def test_literals(self):
        for source, expected in CASES:
            with self.subTest(source=source):
                self.assertEqual(self.findings({"src/a.cpp": source}), expected)

    def test_files_missing_from_potfiles(self):
        files = {"src/a.cpp": 'gtk_label_new(_("A"));', "src/b.h": 'const char* k = N_("B");',
                 "src/c.cpp": "int c = 0; // _(\"not a use\")"}
        self.assertEqual(self.findings(files), ["src/b.h: uses gettext but is not listed in po/POTFILES"])
        self.assertEqual(self.findings(files, ("src/a.cpp", "src/b.h")), [])


if __name__ == "__main__":
    unittest.main()
