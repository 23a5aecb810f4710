#!/usr/bin/env python3
"""Print the machine's enabled network adapters as an oracle for the IP Helper stand-in.

Standard library only. Adapters are the links that are up and not loopback, in
interface index order; links and their IPv4 addresses come straight from the
kernel over a netlink socket (RTM_GETLINK, RTM_GETADDR), the default gateways
from /proc/net/route, the DNS servers from /etc/resolv.conf.

Output, one record a line, fields separated by tabs:
  adapter <index> <name> <mac as lower-case hex, '-' for none> <friendly name>
  ipv4 <name> <address> <mask>
  gateway <name> <address>
  dns <address>
"""
import ipaddress
import os
import socket
import struct

IFF_UP, IFF_LOOPBACK = 0x1, 0x8
RTM_NEWLINK, RTM_GETLINK = 16, 18
RTM_NEWADDR, RTM_GETADDR = 20, 22
NLMSG_ERROR, NLMSG_DONE = 2, 3
NLM_F_REQUEST, NLM_F_DUMP = 0x1, 0x300
IFA_ADDRESS, IFA_LOCAL = 1, 2
IFLA_ADDRESS, IFLA_IFNAME, IFLA_IFALIAS = 1, 3, 20


def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ''


def dump(request_type, header):
    """Messages of a netlink route dump: (type, body bytes, attributes by type)."""
    s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)
    s.bind((0, 0))
    s.send(struct.pack('=IHHII', 16 + len(header), request_type, NLM_F_REQUEST | NLM_F_DUMP, 1, 0) + header)
    messages = []
    while True:
        data = s.recv(1 << 16)
        off = 0
        while off + 16 <= len(data):
            length, kind = struct.unpack_from('=IH', data, off)
            if kind == NLMSG_DONE:
                s.close()
                return messages
            if kind == NLMSG_ERROR:
                raise OSError('netlink error')
            body = data[off + 16:off + length]
            attrs = {}
            a = len(header)
            while a + 4 <= len(body):
                alen, atype = struct.unpack_from('=HH', body, a)
                if alen < 4:
                    break
                attrs.setdefault(atype, body[a + 4:a + alen])
                a += (alen + 3) & ~3
            messages.append((kind, body, attrs))
            off += (length + 3) & ~3


def adapters():
    """(index, name, mac, friendly name) of the links that are up and not loopback."""
    out = []
    for kind, body, attrs in dump(RTM_GETLINK, struct.pack('=BBHiII', socket.AF_UNSPEC, 0, 0, 0, 0, 0)):
        if kind != RTM_NEWLINK:
            continue
        _, _, _, index, flags, _ = struct.unpack_from('=BBHiII', body, 0)
        if not flags & IFF_UP or flags & IFF_LOOPBACK:
            continue
        name = attrs.get(IFLA_IFNAME, b'').split(b'\0')[0].decode()
        alias = attrs.get(IFLA_IFALIAS, b'').split(b'\0')[0].decode()
        mac = attrs.get(IFLA_ADDRESS, b'').hex() or '-'
        out.append((index, name, mac, alias or name))
    return sorted(out)


def ipv4_addresses():
    """(interface index, address, prefix length) in the kernel's order."""
    found = []
    for kind, body, attrs in dump(RTM_GETADDR, struct.pack('=BBBBI', socket.AF_INET, 0, 0, 0, 0)):
        family, prefix, _, _, index = struct.unpack_from('=BBBBI', body, 0)
        raw = attrs.get(IFA_LOCAL, attrs.get(IFA_ADDRESS))
        if kind == RTM_NEWADDR and family == socket.AF_INET and raw:
            found.append((index, socket.inet_ntoa(raw), prefix))
    return found


def gateways():
    result = {}
    for line in read('/proc/net/route').splitlines()[1:]:
        f = line.split()
        if len(f) >= 8 and int(f[1], 16) == 0 and int(f[7], 16) == 0 and int(f[3], 16) & 0x2:
            result.setdefault(f[0], socket.inet_ntoa(struct.pack('<I', int(f[2], 16))))
    return result


def dns_servers():
    servers = []
    for line in read('/etc/resolv.conf').splitlines():
        f = line.split()
        if len(f) >= 2 and f[0] == 'nameserver':
            try:
                servers.append(str(ipaddress.IPv4Address(f[1])))
            except ValueError:
                pass
    return servers


def main():
    listed = adapters()
    names = {index: name for index, name, _, _ in listed}
    for index, name, mac, friendly in listed:
        print('adapter\t%d\t%s\t%s\t%s' % (index, name, mac, friendly))
    for index, address, prefix in ipv4_addresses():
        if index in names:
            mask = str(ipaddress.IPv4Network('0.0.0.0/%d' % prefix).netmask)
            print('ipv4\t%s\t%s\t%s' % (names[index], address, mask))
    for name, gw in gateways().items():
        if name in names.values():
            print('gateway\t%s\t%s' % (name, gw))
    for server in dns_servers():
        print('dns\t%s' % server)


main()
