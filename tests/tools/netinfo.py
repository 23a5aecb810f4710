#!/usr/bin/env python3
"""Print the machine's enabled network adapters as an oracle for the IP Helper stand-in.

Standard library only. Adapters are the interfaces that are up and not loopback
(/sys/class/net flags), in interface index order; their IPv4 addresses come
straight from the kernel over a netlink socket (RTM_GETADDR), the default
gateways from /proc/net/route, the DNS servers from /etc/resolv.conf.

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
RTM_NEWADDR, RTM_GETADDR = 20, 22
NLMSG_ERROR, NLMSG_DONE = 2, 3
NLM_F_REQUEST, NLM_F_DUMP = 0x1, 0x300
IFA_ADDRESS, IFA_LOCAL = 1, 2


def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ''


def adapters():
    out = []
    for name in os.listdir('/sys/class/net'):
        base = '/sys/class/net/' + name
        flags = int(read(base + '/flags') or '0', 16)
        if not flags & IFF_UP or flags & IFF_LOOPBACK:
            continue
        mac = read(base + '/address').replace(':', '') or '-'
        out.append((int(read(base + '/ifindex')), name, mac, read(base + '/ifalias') or name))
    return sorted(out)


def ipv4_addresses():
    """(interface index, address, prefix length) in the kernel's order."""
    s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)
    s.bind((0, 0))
    s.send(struct.pack('=IHHII', 24, RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, 1, 0) +
           struct.pack('=BBBBI', socket.AF_INET, 0, 0, 0, 0))
    found = []
    while True:
        data = s.recv(1 << 16)
        off = 0
        while off + 16 <= len(data):
            length, kind = struct.unpack_from('=IH', data, off)
            if kind == NLMSG_DONE:
                return found
            if kind == NLMSG_ERROR:
                raise OSError('netlink error')
            if kind == RTM_NEWADDR:
                family, prefix, _, _, index = struct.unpack_from('=BBBBI', data, off + 16)
                attrs = {}
                a = off + 24
                while a + 4 <= off + length:
                    alen, atype = struct.unpack_from('=HH', data, a)
                    if alen < 4:
                        break
                    attrs[atype] = data[a + 4:a + alen]
                    a += (alen + 3) & ~3
                raw = attrs.get(IFA_LOCAL, attrs.get(IFA_ADDRESS))
                if family == socket.AF_INET and raw:
                    found.append((index, socket.inet_ntoa(raw), prefix))
            off += (length + 3) & ~3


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
