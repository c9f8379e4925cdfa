#!/usr/bin/env python3
"""Differential oracle for the web library's URL merge (HTParse with all part
flags) against Python's urllib.parse.urljoin.

Reads lines "base<TAB>reference<TAB>ours" from the file named by argv[1]. A
pair whose result equals urljoin's agrees. A divergence passes only when a
named specified difference applies to the pair and the library's rules,
modelled below from their description (not from the C++ code), give exactly
the library's result. Prints a summary and exits 1 when any pair fails."""

import collections
import re
import sys
from urllib.parse import urljoin, urlsplit

DEFAULT_PORTS = {"http": 80, "gopher": 70, "https": 443}


def scan(text):
    parts = dict(scheme=None, host=None, absolute=None, relative=None, fragment=None)
    start = 0
    while True:
        colon = None
        for i in range(start, len(text)):
            if text[i] in "/#":
                break
            if text[i] == ":" and i - start >= 2:
                colon = i
                break
        if colon is None:
            break
        name = text[start:colon]
        start = colon + 1
        if name.lower() != "url":
            parts["scheme"] = name
            break
    rest = text[start:]
    if "#" in rest:
        pieces = rest.split("#")
        parts["fragment"] = pieces[1]  # between the first and the second "#"
        rest = pieces[0]
    if rest.startswith("//"):
        host = rest[2:]
        if "/" in host:
            slash = host.index("/")
            parts["absolute"] = host[slash + 1:]
            host = host[:slash]
        parts["host"] = host
    elif rest.startswith("/"):
        parts["absolute"] = rest[1:]
    elif rest:
        parts["relative"] = rest
    return parts


def drop_default_port(host, scheme):
    at = host.rfind("@")
    colon = host.find(":", at if at >= 0 else 0)
    if colon < 0 or scheme is None:
        return host
    port = host[colon:]
    if (scheme == "http" and port == ":80") or (scheme == "gopher" and port == ":70") or scheme == "file":
        return host[:colon]
    return host


def skip_scheme_prefix(text, slash):
    scheme = next((s for s in ("http", "ftp", "gopher", "https", "file")
                   if text.lower().startswith(s + ":")), None)
    p = slash
    while p < len(text) and text[p] == "/":
        p += 1
    if scheme == "file":
        return text, p
    while p < len(text) and text[p] not in ":/\\":
        p += 1
    if p < len(text) and text[p] == ":":
        digits = end = p + 1
        while end < len(text) and text[end].isdigit():
            end += 1
        default = DEFAULT_PORTS.get(scheme, 0)
        if end > digits and default and int(text[digits:end]) == default:
            text = text[:p] + text[end:]
        else:
            p = end
    if p < len(text) and text[p] in "/\\":
        p += 1
    return text, p


def simplify(text):
    if not any(s in text for s in ("./", "//", "..", ":")):
        return text
    rooted = leading = False
    start = 0
    if text[:2] in ("./", ".\\"):
        start, rooted = 2, True
    elif text.startswith("/"):
        rooted = leading = True
    else:
        slash = text.find("/")
        if slash > 0 and text[slash - 1] == ":":
            text, start = skip_scheme_prefix(text, slash)
            rooted = True
    path = text[start:]
    if not path:
        return text
    trailing = path[-1] in "/\\"
    segments = [s for s in re.split(r"[/\\]", path) if s]
    real = 0
    for i, s in enumerate(segments):
        if s not in (".", ".."):
            real += 1
        elif i >= 1 and s == ".." and real == 0:
            rooted = True
    for i in reversed(range(len(segments))):
        if segments[i] == ".":
            segments[i] = ""
            continue
        if segments[i] != "..":
            continue
        j = next((k for k in reversed(range(i)) if segments[k] not in ("", ".", "..")), None)
        if j is not None and (rooted or real > 1):
            segments[j] = segments[i] = ""
            real -= 1
    full = text[:start] + ("/" if leading else "") + "/".join(s for s in segments if s)
    if trailing and not full.endswith("/"):
        full += "/"
    return full


def cut_after_last_slash(text):
    limit = text.find("?")
    if limit < 0:
        limit = len(text)
    for i in range(limit - 1, -1, -1):
        if text[i] in "/\\":
            return text[:i + 1]
    return text


def specified(base_text, reference_text):
    url, base = scan(reference_text), scan(base_text)
    out = ""
    scheme = url["scheme"] if url["scheme"] is not None else base["scheme"]
    if scheme is not None:
        out += scheme + ":"
    if url["scheme"] is not None and base["scheme"] is not None and url["scheme"] != base["scheme"]:
        base.update(host=None, absolute=None, relative=None, fragment=None)
    host = url["host"] if url["host"] is not None else base["host"]
    if host is not None:
        out += "//" + drop_default_port(host, scheme)
    if url["host"] is not None and (base["host"] is None or url["host"] != base["host"]):
        base.update(absolute=None, relative=None, fragment=None)
    has_host = url["host"] is not None or base["host"] is not None
    if url["absolute"] is not None:
        out += "/" + url["absolute"]
    elif base["absolute"] is not None or (url["relative"] is not None and has_host and base["relative"] is None):
        out += "/" + (base["absolute"] or "")
        if url["relative"] is not None:
            out = simplify(cut_after_last_slash(out) + url["relative"])
    elif url["relative"] is not None:
        out += url["relative"]
    elif base["relative"] is not None:
        out += base["relative"]
    else:
        out += "/"
    fragment = url["fragment"] if url["fragment"] is not None else base["fragment"]
    if fragment is not None:
        out += "#" + fragment
    return out


def split_reference(text):
    """(scheme, host, path, query) as the library reads the text."""
    parts = scan(text)
    path = parts["absolute"] if parts["absolute"] is not None else (parts["relative"] or "")
    query = path.split("?", 1)[1] if "?" in path else ""
    return parts["scheme"], parts["host"], path.split("?", 1)[0], query


def has_dot_work(path, query):
    segments = re.split(r"[/\\]", path)
    return (any(s in (".", "..") for s in segments) or "\\" in path or "//" in path.strip("/")
            or "/" in query or "\\" in query)


def named_differences(base, reference, theirs):
    """The specified differences that apply to a pair."""
    names = []
    r_scheme, r_host, r_path, r_query = split_reference(reference)
    b_scheme, b_host, b_path, b_query = split_reference(base)
    scheme = r_scheme if r_scheme is not None else b_scheme
    if reference.count("#") >= 2 or ("#" not in reference and "#" in base):
        names.append("fragment between the first and second '#', else the base's")
    if re.match(r"^[A-Za-z]:", reference) or reference.lower().startswith("url:"):
        names.append("scheme of two characters or more; 'URL:' dropped")
    if r_scheme is not None and b_scheme is not None and r_scheme != b_scheme:
        names.append("schemes compare exactly")
    if r_host is not None and b_host is not None:
        names.append("hosts compare exactly; the base's own host keeps its path and fragment")
    for host in (r_host, b_host):
        port = re.search(r":(\d*)$", host or "")
        if port and ((scheme, port.group(1)) in (("http", "80"), ("gopher", "70"), ("https", "443"))
                     or scheme == "file"):
            names.append("default ports dropped (443 only when merging)")
            break
    merging = r_host is None and reference and not reference.startswith("/") and r_scheme in (None, b_scheme)
    if has_dot_work(r_path, r_query) or (merging and has_dot_work(b_path, b_query)):
        names.append("dot segments only when merging, across the query, '\\' separates, '..' kept above the root")
    if reference.startswith("?"):
        names.append("'?q' replaces the last segment")
    if b_host is None and scan(base)["absolute"] is None:
        names.append("a base without host or path leaves the reference as it is")
    split_theirs = urlsplit(theirs)
    if split_theirs.netloc and not split_theirs.path:
        names.append("an empty path becomes '/'")
    return names


def main():
    agree = 0
    passed = collections.Counter()
    failures = []
    pairs = 0
    with open(sys.argv[1], encoding="latin-1") as lines:
        for line in lines:
            base, reference, ours = line.rstrip("\n").split("\t")
            pairs += 1
            theirs = urljoin(base, reference)
            if ours == theirs:
                agree += 1
                continue
            names = named_differences(base, reference, theirs)
            model = specified(base, reference)
            if names and model == ours:
                for name in names:
                    passed[name] += 1
                continue
            failures.append(f"{base!r} + {reference!r}: library {ours!r}, urljoin {theirs!r}, "
                            f"rules {model!r}, differences {names}")
    print(f"{pairs} pairs, {agree} agree with urljoin, {pairs - agree - len(failures)} differ by a named rule, "
          f"{len(failures)} unexplained")
    for name, count in sorted(passed.items()):
        print(f"  {count:5d}  {name}")
    for failure in failures[:40]:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
