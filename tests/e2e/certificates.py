"""Test certificates, made with the openssl tool in a test's folder: roots,
intermediates and server certificates, each `NAME.pem` with its key in
`NAME.key`."""

import os
import subprocess

# `openssl ca`, the one command that sets any validity period, needs a
# configuration and a database of what it issued.
CA_CONFIG = """[ca]
default_ca = test
[test]
database = ca-index.txt
new_certs_dir = .
serial = ca-serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
"""


def openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True)


def make_ca(dir, name, issuer=None):
    """A root named `name`, or an intermediate issued by the CA `issuer`."""
    ca_ext = ["-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign"]
    if issuer is None:
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
                "-subj", "/CN=bucketcull test " + name, *ca_ext, cwd=dir)
    else:
        with open(os.path.join(dir, name + ".ext"), "w") as f:
            f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=bucketcull test " + name, cwd=dir)
        issue(dir, name, issuer)
    return os.path.join(dir, name + ".pem")


def make_server_cert(dir, name, ca, subject_alt_name, expired=False):
    """A server certificate issued by the CA `ca`; an expired one ended in 2020."""
    with open(os.path.join(dir, name + ".ext"), "w") as f:
        f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n" % subject_alt_name)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + name, cwd=dir)
    issue(dir, name, ca, expired)
    return os.path.join(dir, name + ".pem"), os.path.join(dir, name + ".key")


def issue(dir, name, ca, expired=False):
    if expired:
        config = os.path.join(dir, "ca.cnf")
        if not os.path.exists(config):
            with open(config, "w") as f:
                f.write(CA_CONFIG)
            open(os.path.join(dir, "ca-index.txt"), "w").close()
            with open(os.path.join(dir, "ca-serial"), "w") as f:
                f.write("01\n")
        openssl("ca", "-batch", "-config", config, "-cert", ca + ".pem", "-keyfile", ca + ".key",
                "-in", name + ".csr", "-out", name + ".pem", "-extfile", name + ".ext", "-notext",
                "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", cwd=dir)
        return
    openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
            "-set_serial", str(abs(hash(name)) % 10**9 + 1), "-days", "2",
            "-extfile", name + ".ext", "-out", name + ".pem", cwd=dir)


def bundle(path, *pems):
    """Writes the certificates of the files `pems` into one file, in order."""
    with open(path, "w") as out:
        for pem in pems:
            with open(pem) as f:
                out.write(f.read())
    return path
