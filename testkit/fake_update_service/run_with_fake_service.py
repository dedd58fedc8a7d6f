#!/usr/bin/env python3
"""Runs one test program beside its own fake update service.

Usage: run_with_fake_service.py PROGRAM [ARGS...]
Starts fake_update_service.py on a free port of 127.0.0.1, passes its address to the program in the
environment variable ZOV_FAKE_SERVICE ("http://127.0.0.1:PORT/") and, when openssl can make a self-signed
certificate, the address of its https listener in ZOV_FAKE_SERVICE_TLS ("https://127.0.0.1:PORT/"); waits for the program, stops the service
and exits with the program's exit code. Test listing (--gtest_list_tests) runs without a service.
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
START_TIMEOUT = 15.0


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 that no trust store knows; None when openssl is missing."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)
    except (OSError, subprocess.SubprocessError):
        return None
    return cert, key


def read_port(path):
    with open(path, encoding="ascii") as f:
        return int(f.read().strip())


def start_service(folder):
    """Returns the process and the ports of its http and https (None when there is none) listeners."""
    port_file = os.path.join(folder, "port")
    tls_port_file = os.path.join(folder, "tls_port")
    log_file = os.path.join(folder, "requests.log")
    # The service lives as long as the program (it is stopped below); the lifetime only ends one left behind.
    command = [sys.executable, os.path.join(HERE, "fake_update_service.py"), "--port-file", port_file,
               "--log", log_file, "--lifetime", "1200"]
    certificate = make_certificate(folder)
    if certificate:
        command += ["--tls-cert", certificate[0], "--tls-key", certificate[1], "--tls-port-file", tls_port_file]
    service = subprocess.Popen(command, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if os.path.exists(port_file):  # written after the https port
            tls_port = read_port(tls_port_file) if certificate else None
            return service, read_port(port_file), tls_port
        if service.poll() is not None:
            break
        time.sleep(0.02)
    service.kill()
    service.wait()
    raise RuntimeError("the fake update service did not start")


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    command = argv[1:]
    if any(arg.startswith("--gtest_list_tests") for arg in command):
        return subprocess.call(command)
    with tempfile.TemporaryDirectory(prefix="zov_fake_service_") as folder:
        service, port, tls_port = start_service(folder)
        try:
            environment = dict(os.environ, ZOV_FAKE_SERVICE="http://127.0.0.1:%d/" % port)
            if tls_port:
                environment["ZOV_FAKE_SERVICE_TLS"] = "https://127.0.0.1:%d/" % tls_port
            return subprocess.call(command, env=environment)
        finally:
            service.terminate()
            try:
                service.wait(timeout=10)
            except subprocess.TimeoutExpired:
                service.kill()
                service.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
