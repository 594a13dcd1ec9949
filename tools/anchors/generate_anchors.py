#!/usr/bin/env python3
"""Makes the demonstration trust anchors with the openssl command line.

Run from the repository root:

    python3 tools/anchors/generate_anchors.py

It writes, replacing what was there:

  resources/CERTIFICATE/208.xml ... 211.xml   the four CA chain documents
  Tessaline/DiscardedCertificateTables.cc     the retired-certificate tables
  tests/anchors/retired/*.pem                 the retired CA certificates

Every hierarchy is new on each run (fresh keys, fresh serial numbers); the
keys are thrown away with the temporary directory. RSA chains are signed
with sha256WithRSAEncryption, SM2 chains with SM2/SM3 and the default
identifier; everything is valid until the end of VALID_UNTIL_YEAR.

The retired certificates are the ones the product removes: they are never
compiled into the product, only kept for the tests, which plant them and
watch them go.
"""

import base64
import datetime
import hashlib
import os
import secrets
import struct
import subprocess
import sys
import tempfile

VALID_UNTIL_YEAR = 2050
DISTID = "1234567812345678"  # the SM2 default identifier
ORGANIZATION = "Tessaline Demonstration Authority"
ROOT_PATH = "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates"

# Property ids of a serialized certificate blob.
SHA1_HASH_PROP_ID = 3
MD5_HASH_PROP_ID = 4
CERT_PROP_ID = 32

CONFIG = """[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def run(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Authority:
    """Keys and certificates made in one temporary directory."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.count = 0
        self.config = self.path("openssl.cnf")
        with open(self.config, "w") as f:
            f.write(CONFIG)
        end = datetime.datetime(VALID_UNTIL_YEAR, 12, 31, tzinfo=datetime.timezone.utc)
        self.days = (end - datetime.datetime.now(datetime.timezone.utc)).days

    def path(self, name):
        return os.path.join(self.workdir, name)

    def new_key(self, algorithm):
        self.count += 1
        key = self.path(f"key{self.count}.pem")
        if algorithm == "rsa":
            run("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key)
        else:
            run("genpkey", "-algorithm", "SM2", "-out", key)
        return key

    @staticmethod
    def sign_options(algorithm):
        if algorithm == "rsa":
            return ["-sha256"]
        return ["-sm3", "-sigopt", f"distid:{DISTID}"]

    def certificate(self, algorithm, subject, serial, issuer=None):
        """A CA certificate for SUBJECT (a Name in encoding order) with
        SERIAL (hex text); self-signed when ISSUER is None, else signed by
        ISSUER. Returns a Cert."""
        key = self.new_key(algorithm)
        self.count += 1
        out = self.path(f"cert{self.count}.pem")
        subj = "/" + "/".join(f"{k}={v}" for k, v in subject)
        if issuer is None:
            run("req", "-x509", "-new", "-key", key, *self.sign_options(algorithm), "-subj", subj,
                "-days", str(self.days), "-set_serial", "0x" + serial,
                "-config", self.config, "-extensions", "root", "-out", out)
        else:
            csr = self.path(f"req{self.count}.pem")
            run("req", "-new", "-key", key, *self.sign_options(algorithm), "-subj", subj,
                "-config", self.config, "-out", csr)
            verify = [] if algorithm == "rsa" else ["-vfyopt", f"distid:{DISTID}"]
            run("x509", "-req", "-in", csr, "-CA", issuer.pem, "-CAkey", issuer.key,
                *self.sign_options(algorithm), *verify, "-set_serial", "0x" + serial,
                "-days", str(self.days), "-extfile", self.config, "-extensions", "ca", "-out", out)
        der = subprocess.run(["openssl", "x509", "-in", out, "-outform", "DER"], check=True,
                             capture_output=True).stdout
        return Cert(subject, serial, key, out, der, issuer)


class Cert:
    def __init__(self, subject, serial, key, pem, der, issuer):
        self.subject = subject
        self.serial = serial.upper()
        self.key = key
        self.pem = pem
        self.der = der
        self.issuer = issuer if issuer is not None else self

    @property
    def thumbprint(self):
        return hashlib.sha1(self.der).hexdigest().upper()

    def dn(self):
        """The subject as the stores show it: most specific first."""
        return ", ".join(f"{k}={v}" for k, v in reversed(self.subject))

    def issuer_dn(self):
        return self.issuer.dn()

    def pem_text(self):
        with open(self.pem) as f:
            return f.read()


def serial(digits):
    """DIGITS hexadecimal digits; the first keeps the DER INTEGER positive
    and free of a leading zero octet."""
    first = "1234567"[secrets.randbelow(7)]
    return first + "".join(secrets.choice("0123456789ABCDEF") for _ in range(digits - 1))


def name(common_name, unit=None):
    parts = [("C", "CN"), ("O", ORGANIZATION)]
    if unit:
        parts.append(("OU", unit))
    parts.append(("CN", common_name))
    return parts


def property_record(prop_id, data):
    return struct.pack("<III", prop_id, 1, len(data)) + data


def serialized_blob(der):
    """The properties a platform saves for a certificate it stores."""
    return (property_record(SHA1_HASH_PROP_ID, hashlib.sha1(der).digest()) +
            property_record(MD5_HASH_PROP_ID, hashlib.md5(der).digest()) +
            property_record(CERT_PROP_ID, der))


def base64_lines(data, indent):
    text = base64.b64encode(data).decode("ascii")
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return "\r\n".join(indent + line for line in lines)


def certs_only_pkcs7(authority, certs, label):
    bundle = authority.path(f"{label}-bundle.pem")
    with open(bundle, "w") as f:
        for c in certs:
            f.write(c.pem_text())
    return subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", bundle, "-outform", "DER"], check=True,
                          capture_output=True).stdout


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def chain_document(title, roots, bundle_der):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             f"<!-- {title}: demonstration CA chain made by tools/anchors/generate_anchors.py. "
             "Roots go to the machine's ROOT registry key, the bundle's CA certificates to the machine's "
             "CA store. -->",
             "<root>",
             "  <RootCACertificate>"]
    for root in roots:
        lines += [f'    <Certificate SerialNum="{root.serial}" SubjectDN="{xml_escape(root.dn())}">',
                  f"      <ImportPath>{xml_escape(ROOT_PATH)}</ImportPath>",
                  f"      <EntryPoint>{root.thumbprint}</EntryPoint>",
                  "      <Content>",
                  base64_lines(serialized_blob(root.der), "        "),
                  "      </Content>",
                  "    </Certificate>"]
    lines += ["  </RootCACertificate>",
              "  <P7bContent>",
              base64_lines(bundle_der, "    "),
              "  </P7bContent>",
              "</root>"]
    return "\r\n".join(lines) + "\r\n"


# id, algorithm, label, roots, intermediates (the bundle holds both)
CHAINS = [
    (208, "rsa", "RSA", 3, 8),
    (209, "sm2", "SM2", 4, 14),
    (210, "rsa", "Test RSA", 3, 7),
    (211, "sm2", "Test SM2", 3, 7),
]


def make_chain(authority, algorithm, label, root_count, intermediate_count):
    roots = [authority.certificate(algorithm, name(f"Tessaline {label} Root CA {i + 1}"), serial(16))
             for i in range(root_count)]
    level1 = []
    intermediates = []
    for j in range(intermediate_count):
        # The first two per root are signed by the roots, the rest by those.
        if j < 2 * root_count:
            issuer = roots[j % root_count]
        else:
            issuer = level1[(j - 2 * root_count) % len(level1)]
        cert = authority.certificate(algorithm, name(f"Tessaline {label} Issuing CA {j + 1}", "Certification Services"),
                                     serial(16), issuer)
        if j < 2 * root_count:
            level1.append(cert)
        intermediates.append(cert)
    return roots, intermediates


# Row kinds of the retired tables, in processing order. For each root row the
# intermediate rows just before it (back to the previous root row) are its.
RETIRED = {
    "rsa": "IRIRIRIIR",
    "sm2": "IIRIRIIR",
}


def make_retired(authority, algorithm):
    """The retired hierarchy of ALGORITHM: (rows, other_serial) where rows
    are (kind, Cert) in table order."""
    kinds = RETIRED[algorithm]
    label = algorithm.upper()
    rows = []
    pending = []
    root_number = 0
    intermediate_number = 0
    # Each root row's intermediates are made after their root, then listed
    # before it.
    groups = []
    for kind in kinds:
        if kind == "I":
            pending.append(kind)
        else:
            groups.append(len(pending))
            pending = []
    for count in groups:
        root_number += 1
        root = authority.certificate(algorithm, name(f"Tessaline {label} Root CA 2011-{root_number}"), serial(10))
        children = []
        for _ in range(count):
            intermediate_number += 1
            children.append(authority.certificate(
                algorithm, name(f"Tessaline {label} Server CA 2011-{intermediate_number}", "Retired Services"),
                serial(8), root))
        rows += [("I", c) for c in children] + [("R", root)]
    if algorithm == "rsa":
        # The third intermediate row repeats the second's serial number and
        # subject under another issuer (a re-signed CA certificate).
        second = rows[2][1]
        third_root = rows[5][1]
        again = authority.certificate(algorithm, second.subject, second.serial, third_root)
        rows[4] = ("I", again)
    first = rows[0][1]
    other = serial(8)
    while other == first.serial:
        other = serial(8)
    other_serial = authority.certificate(algorithm, first.subject, other, first.issuer)
    return rows, other_serial


def cxx_string(text):
    return 'u"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def tables_source(tables):
    out = ["// Generated by tools/anchors/generate_anchors.py together with the CA chain",
           "// resources and the retired certificates under tests/anchors/retired. Do",
           "// not edit; run the generator again.",
           '#include "Tessaline/DiscardedCertificateTables.h"',
           "",
           "namespace tessaline {",
           ""]
    for algorithm, rows in tables:
        out.append(f"const DiscardedCertificate k{algorithm.upper()}DiscardedCertificates[] = {{")
        for kind, cert in rows:
            if kind == "I":
                out.append(f"    {{DiscardedKind::kIntermediate, {cxx_string(cert.issuer_dn())}, "
                           f"{cxx_string(cert.serial)}, {cxx_string(cert.dn())}, nullptr}},")
            else:
                out.append(f"    {{DiscardedKind::kRoot, {cxx_string(cert.dn())}, {cxx_string(cert.serial)}, "
                           f"{cxx_string(cert.dn())}, {cxx_string(cert.thumbprint)}}},")
        out.append("};")
        out.append(f"const size_t k{algorithm.upper()}DiscardedCertificateCount = "
                   f"sizeof(k{algorithm.upper()}DiscardedCertificates) / sizeof(DiscardedCertificate);")
        out.append("")
    out.append("}  // namespace tessaline")
    return "\n".join(out) + "\n"


def write(path, data, mode="w", newline=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if "b" in mode:
        with open(path, mode) as f:
            f.write(data)
    else:
        with open(path, mode, newline=newline) as f:
            f.write(data)


def main():
    root = os.getcwd()
    if not os.path.isfile(os.path.join(root, "Tessaline", "CMakeLists.txt")):
        sys.exit("run from the repository root")
    with tempfile.TemporaryDirectory() as workdir:
        authority = Authority(workdir)
        for resource_id, algorithm, label, root_count, intermediate_count in CHAINS:
            roots, intermediates = make_chain(authority, algorithm, label, root_count, intermediate_count)
            bundle = certs_only_pkcs7(authority, roots + intermediates, str(resource_id))
            document = chain_document(f"Tessaline {label} CA chain", roots, bundle)
            write(os.path.join(root, "resources", "CERTIFICATE", f"{resource_id}.xml"), document, newline="")
            print(f"resources/CERTIFICATE/{resource_id}.xml: {len(roots)} roots, "
                  f"{len(roots) + len(intermediates)} certificates in the bundle")
        retired_dir = os.path.join(root, "tests", "anchors", "retired")
        os.makedirs(retired_dir, exist_ok=True)
        for old in os.listdir(retired_dir):
            if old.endswith(".pem"):
                os.remove(os.path.join(retired_dir, old))
        tables = []
        for algorithm in ("rsa", "sm2"):
            rows, other_serial = make_retired(authority, algorithm)
            tables.append((algorithm, rows))
            for index, (kind, cert) in enumerate(rows, start=1):
                write(os.path.join(retired_dir, f"{algorithm}-row{index}.pem"), cert.pem_text())
            write(os.path.join(retired_dir, f"{algorithm}-row1-other-serial.pem"), other_serial.pem_text())
            print(f"tests/anchors/retired: {len(rows)} {algorithm.upper()} rows")
        write(os.path.join(root, "Tessaline", "DiscardedCertificateTables.cc"), tables_source(tables))


if __name__ == "__main__":
    main()
