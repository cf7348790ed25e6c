#!/usr/bin/env python3
"""Code signing of the release, with a throwaway self-signed certificate made here:

- with a certificate the setup program, the .scr in the zip and, once installed (silently, in a
  fresh 32-bit Wine prefix), the .scr and the uninstaller verify with osslsigncode against it;
- without one nothing is signed and the release says so in one line;
- a wrong password or a missing certificate file fails the release with a message.

    signing_test.py --work DIR --version X.Y -- MAKE_RELEASE_COMMAND...
MAKE_RELEASE_COMMAND: make_release.py and its arguments but --stage and --out.
"""

import argparse
import os
import shutil
import subprocess
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests"))
from support.base import check, run_main  # noqa: E402
from support.wine import Prefix  # noqa: E402

SIGNING_VARIABLES = ("TAVOLUNE_SIGNING_PKCS12", "TAVOLUNE_SIGNING_PASSWORD",
                     "TAVOLUNE_SIGNING_TIMESTAMP_URL")


def make_certificate(work):
    """A code-signing certificate for a day: (its PEM file, a PKCS#12 file of it and its key)."""
    key, cert, p12 = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "cert.p12"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "1", "-subj", "/CN=Tavolune test signing",
                    "-addext", "extendedKeyUsage=codeSigning",
                    "-addext", "keyUsage=digitalSignature"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                    "-passout", "pass:throwaway", "-name", "Tavolune test signing"],
                   check=True, capture_output=True)
    return cert, p12


def release(command, work, name, **signing):
    """Runs the release into WORK/NAME with the signing variables given (and no others);
    (exit code, output, release folder)."""
    env = {k: v for k, v in os.environ.items() if k not in SIGNING_VARIABLES}
    env.update(signing)
    out = os.path.join(work, name)
    result = subprocess.run(command + ["--stage", out + ".stage", "--out", out], env=env,
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr, out


def verify(path, cert):
    """(verified, osslsigncode's output) of a PE file's signature, the certificate as the root."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path],
                            capture_output=True, text=True)
    output = result.stdout + result.stderr
    return result.returncode == 0 and "Signature verification: ok" in output, output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    cert, p12 = make_certificate(args.work)
    setup_name = f"tavolune-{args.version}-setup.exe"
    zip_name = f"tavolune-{args.version}-windows.zip"

    def zip_scr(folder):
        path = os.path.join(args.work, folder + ".tavolune.scr")
        with open(path, "wb") as f:
            f.write(zipfile.ZipFile(os.path.join(folder, zip_name)).read("tavolune.scr"))
        return path

    code, output, unsigned = release(args.command, args.work, "unsigned")
    check(code == 0, f"the release without a certificate failed: {output}")
    said = [line for line in output.splitlines() if "not signed" in line]
    check(len(said) == 1, f"without a certificate the release says so {len(said)} times: {output}")
    for path in (os.path.join(unsigned, setup_name), zip_scr(unsigned)):
        verified, found = verify(path, cert)
        check(not verified and "No signature found" in found, f"{path} is signed: {found}")
    print(f"ok   without a certificate nothing is signed, and the release says so once: {said[0]}")

    code, output, signed = release(args.command, args.work, "signed",
                                   TAVOLUNE_SIGNING_PKCS12=p12, TAVOLUNE_SIGNING_PASSWORD="throwaway")
    check(code == 0, f"the signed release failed: {output}")
    setup, scr = os.path.join(signed, setup_name), zip_scr(signed)
    for path in (setup, scr):
        verified, found = verify(path, cert)
        check(verified and "/CN=Tavolune test signing" in found,
              f"{path} does not verify against the test certificate: {found}")
    print("ok   with a certificate the setup program and the zip's tavolune.scr are signed")

    for what, signing, wanted in (
            ("a wrong password", {"TAVOLUNE_SIGNING_PKCS12": p12, "TAVOLUNE_SIGNING_PASSWORD": "wrong"},
             "could not sign"),
            ("a missing certificate file", {"TAVOLUNE_SIGNING_PKCS12": p12 + ".missing"},
             "no such file")):
        code, output, failed = release(args.command, args.work, "failed", **signing)
        check(code != 0 and wanted in output, f"with {what} the release ends {code}: {output}")
        check(not os.path.exists(os.path.join(failed, setup_name)),
              f"with {what} the release still wrote a setup program")
        print(f"ok   with {what} the release fails: {output.strip().splitlines()[-1]}")

    # The uninstaller exists only once the setup program has written it.
    prefix = Prefix(os.path.join(args.work, "prefix"), "win32")
    prefix.create()
    try:
        code, out, errors = prefix.run(["wine", setup, "/S"])
        check(code == 0, f"the signed setup program ended with {code}: {out}{errors}")
        prefix.flush()
        for windows_path in (r"C:\windows\system32\tavolune.scr",
                             r"C:\Program Files\Tavolune\uninstall.exe"):
            verified, found = verify(prefix.unix_path(windows_path), cert)
            check(verified, f"the installed {windows_path} does not verify: {found}")
    finally:
        prefix.stop()
    print("ok   the installed tavolune.scr and uninstaller are signed")
    shutil.rmtree(args.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    run_main(main)
