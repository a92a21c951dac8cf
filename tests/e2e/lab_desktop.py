"""The desktop program inside the test network.

As a command (root, on the display that run.sh set up):

  lab_desktop.py [--host NAME]... [--tls] [--state DIR] -- COMMAND [ARG...]

brings the lab of tests/netns up, gives the program's namespace a hosts file in
which every --host NAME is 127.0.0.1 (the namespace's own loopback) and, with
--tls, a test certificate authority as the only trusted one, with a server
certificate for the --host names signed by it; then runs COMMAND inside that
namespace with the lab's private system bus, and always takes everything down
again. `ip netns exec` bind-mounts /etc/netns/<namespace>/hosts over /etc/hosts
and /etc/netns/<namespace>/ssl over /etc/ssl, where libcurl and OpenSSL look
for their CA bundle, so the host's own files are never touched.

COMMAND sees the ZF_LAB_* names of tests/netns/lab.sh, DISPLAY (the X server
is reached through its socket file: abstract sockets belong to the host's
network namespace), and with --tls ZF_LAB_TLS_CERT and ZF_LAB_TLS_KEY (the
server's certificate and key) and ZF_LAB_TLS_CA.

As a module (inside COMMAND): `driven(...)` starts the e2e program on the
lab's bus with a WebDriver session on it, `Responder` runs a python3-zeroconf
device in a namespace of the lab.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
NETNS = os.path.join(os.path.dirname(HERE), "netns")


# ---- the launcher (host side) ----


def read_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key:
                values[key] = value.strip("'")
    return values


def make_tls(folder, hosts):
    """A test CA and a server certificate for the hosts, signed by it."""
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(folder, "server.ext")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert,
            "-days", "2", "-subj", "/CN=Zelto Finder test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
            "-subj", f"/CN={hosts[0]}")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        f.write("subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert, "-days", "2", "-extfile", ext)
    return ca_cert, cert, key


def write_netns_etc(etc, hosts, ca_cert):
    os.makedirs(etc, exist_ok=True)
    with open(os.path.join(etc, "hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
        for host in hosts:
            f.write(f"127.0.0.1 {host}\n")
    if ca_cert:
        certs = os.path.join(etc, "ssl", "certs")
        os.makedirs(certs)
        # The test CA is the only one trusted in there, as file and as folder.
        shutil.copy(ca_cert, os.path.join(certs, "ca-certificates.crt"))
        shutil.copy(ca_cert, os.path.join(certs, "zelto-test-ca.pem"))
        if os.path.exists("/etc/ssl/openssl.cnf"):
            shutil.copy("/etc/ssl/openssl.cnf", os.path.join(etc, "ssl", "openssl.cnf"))


def display_socket():
    display = os.environ.get("DISPLAY", "")
    number = display.rpartition(":")[2].split(".")[0]
    if not number.isdigit() or not os.path.exists(f"/tmp/.X11-unix/X{number}"):
        return None
    return f"unix:{number}"


def launch(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", action="append", default=[], help="name that resolves to loopback")
    parser.add_argument("--tls", action="store_true", help="a test CA and a certificate for the hosts")
    parser.add_argument("--state", help="folder for the lab's state (default: a new one in /tmp)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    if os.geteuid() != 0:
        print("lab_desktop: needs root (network namespaces); skipped", file=sys.stderr)
        return 77
    if args.tls and not args.host:
        parser.error("--tls needs at least one --host")

    state = args.state or tempfile.mkdtemp(prefix="zf-labdesk-", dir="/tmp")
    os.makedirs(state, exist_ok=True)
    # The bus sockets go below TMPDIR, which the avahi user must be able to reach.
    lab_env = dict(os.environ, ZF_LAB_STATE=state, TMPDIR="/tmp")
    lab = os.path.join(NETNS, "lab.sh")
    tls = os.path.join(state, "tls")  # the test CA's key: removed after the run
    etc = None
    child = None

    def forward(signum, _frame):
        if child and child.poll() is None:
            child.send_signal(signum)
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    subprocess.run([lab, "down"], env=lab_env, capture_output=True)  # a killed run's leftovers
    try:
        if subprocess.run([lab, "up"], env=lab_env).returncode != 0:
            return 1
        names = read_env(os.path.join(state, "lab.env"))
        etc = f"/etc/netns/{names['ZF_LAB_NS_LAN']}"
        shutil.rmtree(etc, ignore_errors=True)
        env = dict(os.environ, **names, DBUS_SYSTEM_BUS_ADDRESS=names["ZF_LAB_BUS"])
        ca_cert = None
        if args.tls:
            shutil.rmtree(tls, ignore_errors=True)
            os.makedirs(tls)
            ca_cert, cert, key = make_tls(tls, args.host)
            env.update(ZF_LAB_TLS_CA=ca_cert, ZF_LAB_TLS_CERT=cert, ZF_LAB_TLS_KEY=key)
        write_netns_etc(etc, args.host, ca_cert)
        socket = display_socket()
        if socket:
            env["DISPLAY"] = socket
        child = subprocess.Popen(["ip", "netns", "exec", names["ZF_LAB_NS_LAN"], *command], env=env)
        return child.wait()
    finally:
        if child and child.poll() is None:
            child.kill()
            child.wait()
        subprocess.run([lab, "down"], env=lab_env)
        if etc:
            shutil.rmtree(etc, ignore_errors=True)
        shutil.rmtree(tls, ignore_errors=True)
        if not args.state:
            shutil.rmtree(state, ignore_errors=True)


# ---- inside the namespace ----


def driven(test, program_path, home, name="lab", **env):
    """The e2e program on the lab's system bus, started by a unittest.TestCase,
    with a WebDriver session on it; everything is ended by the test's cleanups.
    Returns (program, window, session)."""
    import desktop as d

    port = d.free_port()
    program = d.Program(
        program_path,
        home,
        name,
        WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}",
        DBUS_SYSTEM_BUS_ADDRESS=os.environ["ZF_LAB_BUS"],
        **env,
    )
    test.addCleanup(program.stop)
    window = d.wait_main_window(program)
    driver = d.WebDriver(home.root)
    test.addCleanup(driver.stop)
    session = driver.attach(port)
    test.addCleanup(session.close)
    return program, window, session


class Responder:
    """tests/netns/zc_responder.py in one namespace of the lab, with extra TXT
    entries: change() sends a changed TXT record, stop() its goodbye."""

    def __init__(self, namespace, address, instance, host, mac, log_dir, txt=None):
        import desktop as d

        self.log_path = os.path.join(log_dir, f"responder-{host}.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", namespace, "/usr/bin/python3",  # where python3-zeroconf is
             os.path.join(NETNS, "zc_responder.py"), address, instance, host, mac,
             *(f"{k}={v}" for k, v in (txt or {}).items())],
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=subprocess.STDOUT,
        )
        d.wait_until(f"responder {instance}", lambda: b"registered" in self.output(), 20)

    def output(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read()

    def change(self):
        self.process.send_signal(signal.SIGUSR1)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


if __name__ == "__main__":
    sys.exit(launch(sys.argv[1:]))
