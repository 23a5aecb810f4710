#!/usr/bin/env python3
"""Walks XML documents with xml.etree.ElementTree and prints, for each file
named on the command line, a block:

    == <file>
    <path> <tag> <attributes> <data>     one line per element, document order
    ERROR                                 instead, when the parser refuses it

Every field is the hex of its UTF-8 bytes (empty text: "-"), so that the C++
side can print the same lines without an escaping scheme. <attributes> is
name=value pairs joined by ",", in document order; <data> is the element's
text for an element without child elements, "-" otherwise.
Tests use it as the oracle for the markup document's parser and queries.
"""
import sys
import xml.etree.ElementTree as ET


def hx(text):
    return text.encode('utf-8').hex() if text else '-'


def walk(elem, path, out):
    attrs = ','.join(hx(k) + '=' + hx(v) for k, v in elem.attrib.items())
    data = hx(elem.text or '') if len(elem) == 0 else '-'
    out.append(f'{hx(path)} {hx(elem.tag)} {attrs or "-"} {data}')
    seen = {}
    for child in elem:
        seen[child.tag] = seen.get(child.tag, 0) + 1
        n = seen[child.tag]
        walk(child, path + '/' + child.tag + (f'[{n}]' if n >= 2 else ''), out)


def main():
    for name in sys.argv[1:]:
        print('== ' + name)
        try:
            with open(name, 'rb') as f:
                root = ET.fromstring(f.read())
        except ET.ParseError:
            print('ERROR')
            continue
        out = []
        walk(root, '/' + root.tag, out)
        print('\n'.join(out))


if __name__ == '__main__':
    main()
