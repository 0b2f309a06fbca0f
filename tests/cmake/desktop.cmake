# Tests of the window as a desktop user meets it: the accessibility tree,
# the whole job by keyboard.
