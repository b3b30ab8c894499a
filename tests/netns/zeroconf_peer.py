"""An independent mDNS implementation (python3-zeroconf) on the other side of our discovery.

  zeroconf_peer.py browse SERVICE INSTANCE SECONDS   prints {"port": P, "user_data": TEXT} for the
                                                      instance once it resolves, or exits 1
  zeroconf_peer.py register SERVICE INSTANCE PORT ADDRESS USER_DATA
                                                      announces the instance until stdin closes

Run it with Debian's /usr/bin/python3, where the package is installed.
"""
import json
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    mode, service = sys.argv[1], sys.argv[2]
    kind = f"_{service}._udp.local."
    if mode == "browse":
        instance, seconds = sys.argv[3], float(sys.argv[4])
        zc = Zeroconf(ip_version=IPVersion.V4Only)
        try:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                info = zc.get_service_info(kind, f"{instance}.{kind}", timeout=1000)
                if info is not None:
                    data = info.properties.get(b"user-data")
                    print(json.dumps({
                        "port": info.port,
                        "server": info.server,
                        "user_data": data.decode() if data is not None else None,
                        "addresses": info.parsed_addresses(),
                    }), flush=True)
                    return 0
            return 1
        finally:
            zc.close()
    if mode == "register":
        instance, port, address, user_data = sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6]
        zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
        info = ServiceInfo(kind, f"{instance}.{kind}", port=port, server=f"{instance}.local.",
                           addresses=[socket.inet_aton(address)], properties={"user-data": user_data})
        zc.register_service(info, allow_name_change=False)
        print("registered", flush=True)
        sys.stdin.read()
        zc.unregister_service(info)
        zc.close()
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
