"""The module's face: the stubs name what the extension and the package have, and help() has something to say."""

import ast
import os
import unittest

import qorvr


def stub_classes():
    """Each class of the stubs with the public names it declares."""
    path = os.path.join(os.path.dirname(qorvr.__file__), "__init__.pyi")
    with open(path, encoding="utf-8") as stubs:
        tree = ast.parse(stubs.read())
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names = set()
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    names.add(member.name)
                elif isinstance(member, ast.AnnAssign):
                    names.add(member.target.id)
            classes[node.name] = {name for name in names if not name.startswith("_") or name in ("__enter__", "__exit__")}
    return classes


def own_text(name, doc):
    """A docstring less the signature line pybind11 puts first."""
    lines = (doc or "").strip().splitlines()
    if lines and lines[0].startswith(name + "("):
        lines = lines[1:]
    return "\n".join(lines).strip()


class ModuleTest(unittest.TestCase):
    def test_the_stubs_match_the_module(self):
        classes = stub_classes()
        self.assertEqual(set(qorvr.__all__), set(classes))
        for name, declared in classes.items():
            with self.subTest(name):
                runtime = getattr(qorvr, name)
                public = {attribute for attribute in dir(runtime) if not attribute.startswith("_")}
                if issubclass(runtime, BaseException):
                    continue  # an exception class's own attributes are Python's
                self.assertEqual(set(), declared - set(dir(runtime)), "in the stubs, not in the module")
                self.assertEqual(set(), public - declared, "in the module, not in the stubs")

    def test_help_describes_each_method(self):
        for cls in (qorvr.Host, qorvr.Daemon, qorvr.Stream, qorvr.Subscription):
            self.assertTrue(cls.__doc__, cls)
            for name in dir(cls):
                member = getattr(cls, name)
                if not name.startswith("_") and callable(member):
                    with self.subTest(f"{cls.__name__}.{name}"):
                        self.assertTrue(own_text(name, member.__doc__))


if __name__ == "__main__":
    unittest.main()
