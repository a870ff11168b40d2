"""The type stub against the module: every public name of one is in the other, every class has
the same public members in both, and every call takes the keywords its stub names."""

from __future__ import annotations

import ast
import dataclasses
import inspect
import pathlib
import re
from typing import Any

import pytest

import zor

STUB = ast.parse(pathlib.Path(zor.__file__).with_name("__init__.pyi").read_text())
STUB_CLASSES = {node.name: node for node in STUB.body if isinstance(node, ast.ClassDef)}


def public(names: Any) -> set[str]:
    return {name for name in names if not name.startswith("_")}


def declared(body: list[ast.stmt], in_class: bool = False) -> dict[str, list[Any]]:
    """The names a module or class body of the stub declares (a module's type aliases aside), with
    every declaration of each: overloads declare a name more than once."""
    names: dict[str, list[Any]] = {}
    for node in body:
        if isinstance(node, ast.FunctionDef) or isinstance(node, ast.ClassDef):
            names.setdefault(node.name, []).append(node)  # type: ignore[arg-type]
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.setdefault(node.target.id, []).append(node)
        elif isinstance(node, ast.Assign) and in_class:  # an enumerant
            for target in node.targets:
                names.setdefault(ast.unparse(target), []).append(node)  # type: ignore[arg-type]
    return names


def stub_members(name: str) -> dict[str, list[Any]]:
    """A stub class's members, with those of its bases that the stub declares too (and an
    enumeration's name and value)."""
    node = STUB_CLASSES[name]
    members: dict[str, list[Any]] = {}
    for base in node.bases:
        base_name = base.value if isinstance(base, ast.Subscript) else base
        if isinstance(base_name, ast.Name) and base_name.id in STUB_CLASSES:
            members.update(stub_members(base_name.id))
        elif ast.unparse(base) == "enum.IntEnum":
            members.update({"name": [], "value": []})
    members.update(declared(node.body, in_class=True))
    return members


def runtime_members(cls: type) -> set[str]:
    """A class's public members, without those it inherits from Python's or pybind11's bases; a
    dataclass's fields count, an exception's attributes (set on each instance) are left out."""
    inherited: set[str] = set()
    for base in cls.__mro__[1:]:
        if base.__module__ in ("builtins", "pybind11_builtins"):
            inherited |= set(dir(base))
    fields = set()
    if dataclasses.is_dataclass(cls):
        fields = {field.name for field in dataclasses.fields(cls)}
    return public((set(dir(cls)) - inherited) | fields)


def stub_keywords(declarations: list[Any]) -> set[str]:
    keywords: set[str] = set()
    for node in declarations:
        if isinstance(node, ast.FunctionDef):
            arguments = node.args
            keywords |= {a.arg for a in arguments.args + arguments.kwonlyargs} - {"self", "cls"}
    return keywords


def runtime_keywords(function: Any, method: bool) -> set[str] | None:
    """The keywords a call takes: its signature's (a method's first parameter aside), or those of
    pybind11's signature lines in its docstring (one per overload); None when neither is there."""
    keywords: set[str] = set()
    target = inspect.unwrap(function)
    if target is not function:
        keywords.add("threads")  # zor._threads.with_threads adds it
    try:
        parameters = list(inspect.signature(target).parameters.values())[1 if method else 0:]
        return keywords | {p.name for p in parameters
                           if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)}
    except (TypeError, ValueError):
        pass
    name = getattr(target, "__name__", "")
    lines = [line for line in (target.__doc__ or "").splitlines()
             if re.match(rf"(\d+\. )?{re.escape(name)}\(", line)]
    if not lines:
        return None
    for line in lines:
        inside = line[line.index("(") + 1:line.rindex(") ->")]
        keywords |= {m.group(1) for m in re.finditer(r"(?:^|, )(\w+):", inside)} - {"self"}
    return keywords


def test_every_public_name_is_in_both() -> None:
    assert public(declared(STUB.body)) == public(dir(zor)) - {"runs"}


@pytest.mark.parametrize("name", sorted(public(STUB_CLASSES)))
def test_every_class_has_its_stubs_members(name: str) -> None:
    cls = getattr(zor, name)
    members = stub_members(name)
    if issubclass(cls, BaseException):
        members = {key: nodes for key, nodes in members.items()
                   if not all(isinstance(node, ast.AnnAssign) for node in nodes)}
    assert public(members) == runtime_members(cls)


def calls() -> list[tuple[str, Any, bool, list[Any]]]:
    """Every public call the stub declares: name, the module's object, whether it is a method
    (not a static one) and the stub's declarations."""
    found = []
    for name, declarations in declared(STUB.body).items():
        if not name.startswith("_") and callable(getattr(zor, name)) and name not in STUB_CLASSES:
            found.append((name, getattr(zor, name), False, declarations))
    for class_name in sorted(public(STUB_CLASSES)):
        cls = getattr(zor, class_name)
        for name, declarations in stub_members(class_name).items():
            member = inspect.getattr_static(cls, name, None)
            method = not isinstance(member, (staticmethod, classmethod))
            member = getattr(cls, name, None)
            if not name.startswith("_") and callable(member) and not isinstance(member, type):
                found.append((f"{class_name}.{name}", member, method, declarations))
    return found


@pytest.mark.parametrize("name, function, method, declarations", calls(),
                         ids=[call[0] for call in calls()])
def test_every_call_takes_its_stubs_keywords(name: str, function: Any, method: bool,
                                             declarations: list[Any]) -> None:
    keywords = runtime_keywords(function, method)
    if keywords is None:
        pytest.skip("no signature to read")
    assert stub_keywords(declarations) == keywords
