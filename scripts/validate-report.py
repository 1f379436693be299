#!/usr/bin/python3
"""Checks JSON detail reports of vexlor-healthcheck against the report schema.

Besides the schema itself (draft 2020-12) it checks what a schema cannot say:
members stand in the order the schema lists them, no key occurs twice, integers
are written without and floats with a decimal point or exponent, and the file is
one compact line without a trailing newline.

Usage: validate-report.py [--schema FILE] REPORT.json...
The schema is by default the one installed beside this script (share/vexlor-healthcheck/),
else the source tree's localhealthcheck/schema/health-report.schema.json.
Exit status 0 when every report passes, 1 otherwise.

Runs with Debian's interpreter and its python3-jsonschema package on purpose.
"""

import argparse
import json
import os
import sys

from jsonschema import Draft202012Validator

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_NAME = "health-report.schema.json"


def default_schema():
    """The schema installed beside this script, else the one of the source tree it is in."""
    beside = os.path.join(HERE, SCHEMA_NAME)
    if os.path.isfile(beside):
        return beside
    return os.path.join(HERE, "..", "localhealthcheck", "schema", SCHEMA_NAME)


class FloatText(float):
    """A number that was written with a decimal point or an exponent."""


def load_ordered(text):
    def pairs(items):
        keys = [k for k, _ in items]
        dup = sorted({k for k in keys if keys.count(k) > 1})
        if dup:
            raise ValueError("duplicate key(s): " + ", ".join(dup))
        return dict(items)
    return json.loads(text, object_pairs_hook=pairs, parse_float=FloatText)


def has_blank_between_tokens(raw):
    in_string = escaped = False
    for byte in raw:
        if in_string:
            if escaped:
                escaped = False
            elif byte == 0x5C:
                escaped = True
            elif byte == 0x22:
                in_string = False
        elif byte == 0x22:
            in_string = True
        elif byte in b" \t\r\n":
            return True
    return False


class Resolver:
    def __init__(self, root):
        self.root = root

    def is_valid(self, instance, schema):
        wrapper = {"$defs": self.root.get("$defs", {}), "allOf": [schema]}
        return Draft202012Validator(wrapper).is_valid(instance)

    def resolve(self, schema):
        while isinstance(schema, dict) and "$ref" in schema:
            ref = schema["$ref"]
            if not ref.startswith("#/"):
                raise ValueError("unsupported reference " + ref)
            node = self.root
            for part in ref[2:].split("/"):
                node = node[part]
            schema = node
        return schema


def property_order(schema):
    """Keys in the order the schema lists them, conditional branches included."""
    order = []
    for part in (schema, schema.get("then", {}), schema.get("else", {})):
        for key in part.get("properties", {}):
            if key not in order:
                order.append(key)
    return order


def property_schema(schema, key):
    for part in (schema.get("then", {}), schema.get("else", {}), schema):
        sub = part.get("properties", {}).get(key)
        if isinstance(sub, dict):
            return sub
    return {}


def check_shape(instance, schema, resolver, path, problems):
    schema = resolver.resolve(schema)
    if not isinstance(schema, dict):
        return
    if "anyOf" in schema:
        for branch in schema["anyOf"]:
            if resolver.is_valid(instance, branch):
                check_shape(instance, branch, resolver, path, problems)
                return
        return
    kind = schema.get("type")
    kinds = kind if isinstance(kind, list) else [kind]
    if "integer" in kinds and isinstance(instance, float):
        problems.append(f"{path}: integer written as a float: {instance!r}")
    if "number" in kinds and isinstance(instance, int) and not isinstance(instance, bool):
        problems.append(f"{path}: float written without a decimal point: {instance!r}")
    if isinstance(instance, dict):
        order = property_order(schema)
        listed = [k for k in instance if k in order]
        expected = sorted(listed, key=order.index)
        if listed != expected:
            problems.append(f"{path}: members out of order: {listed} (expected {expected})")
        for key, value in instance.items():
            check_shape(value, property_schema(schema, key), resolver, f"{path}/{key}", problems)
    elif isinstance(instance, list) and isinstance(schema.get("items"), dict):
        for index, value in enumerate(instance):
            check_shape(value, schema["items"], resolver, f"{path}/{index}", problems)


def check_report(path, schema):
    with open(path, "rb") as stream:
        return check_report_bytes(stream.read(), schema)


def check_report_bytes(raw, schema):
    """Every problem found in the bytes of one report; empty when it is valid."""
    problems = []
    if b"\n" in raw or b"\r" in raw:
        problems.append("the file holds a raw line break (the report is one compact line)")
    if raw[:1] != b"{" or raw[-1:] != b"}":
        problems.append("the file does not consist of exactly one JSON object")
    try:
        document = load_ordered(raw.decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as error:
        return problems + [f"not readable as JSON: {error}"]
    if has_blank_between_tokens(raw):
        problems.append("the text is not compact: blanks between tokens")
    validator = Draft202012Validator(schema)
    for error in sorted(validator.iter_errors(document), key=lambda e: list(e.path)):
        location = "/" + "/".join(str(p) for p in error.absolute_path)
        message = error.message if len(error.message) <= 300 else error.message[:300] + "..."
        problems.append(f"{location}: {message}")
    check_shape(document, schema, Resolver(schema), "", problems)
    if isinstance(document, dict):
        keys = list(document)
        if keys[:1] != ["OverallHealth"] or keys[-1:] != ["ErrorMessages"]:
            problems.append("the root does not run from OverallHealth to ErrorMessages")
        modules = document.get("Modules")
        if isinstance(modules, list) and modules and modules[-1].get("Name") != "Patch Management":
            problems.append("/Modules: the patch module object is not the last element")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schema", default=None)
    parser.add_argument("reports", nargs="+")
    args = parser.parse_args()
    with open(args.schema or default_schema(), encoding="utf-8") as stream:
        schema = json.load(stream)
    Draft202012Validator.check_schema(schema)
    failed = 0
    for report in args.reports:
        problems = check_report(report, schema)
        if problems:
            failed += 1
            print(f"{report}: INVALID")
            for problem in problems:
                print("    " + problem)
        else:
            print(f"{report}: valid")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
