#!/usr/bin/env python3
"""Fenwold.efi on a real 32-bit UEFI machine (QEMU with the IA32 OVMF firmware),
against build/bin/Fenwold on the host firmware.

Each case starts from one disk made by scripts/efi-disk with a small media
set, boots it with scripts/efi-run (one or more times), and does the same on a
copy of the disk with the host firmware (the copy as the device's store, the
media in fs/EFI/Fenwold/, the variables in uefi/vars/). Both must print the
same installer lines, return the same status, and leave the same bytes outside
the EFI system partition.

    efi_machine_test.py --source DIR --build DIR CASE
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

VENDOR = "ef288383-8630-4953-ad00-c3508d8beaf4"
DISK_MIB = 8200  # the installer wants a drive of more than 8 GiB
BOOT_LIMIT = "150"


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


class Machine:
    def __init__(self, args, work):
        self.src, self.build, self.work = args.source, args.build, work
        self.media = os.path.join(work, "media")
        self.disk = os.path.join(work, "disk.img")
        self.root = os.path.join(work, "device")

    # ---- media and disks ----
    def make_media(self):
        raws = []
        for name, kib, seed in (("root", 512, 1), ("system", 1024, 2), ("cache", 256, 3)):
            rnd, out, left = random.Random(seed), bytearray(), kib // 4
            while left:
                run_ = min(left, rnd.randint(1, 32))
                kind = rnd.randrange(4)
                if kind == 0:
                    out += rnd.randbytes(run_ * 4096)
                elif kind == 1:
                    out += b"\x44\x33\x22\x11" * (run_ * 1024)
                else:
                    out += bytes(run_ * 4096)
                left -= run_
            path = os.path.join(self.work, name + ".raw")
            with open(path, "wb") as f:
                f.write(out)
            raws.append(path)
        r = run([os.path.join(self.src, "scripts/fenwold-media"), "--split", "3", self.media] + raws)
        check(r.returncode == 0, "fenwold-media: " + r.stderr)

    def make_disks(self):
        r = run([os.path.join(self.src, "scripts/efi-disk"), "--efi",
                 os.path.join(self.build, "efi"), self.disk, str(DISK_MIB), self.media])
        check(r.returncode == 0, "efi-disk: " + r.stderr)
        # The system partition: its byte range, which only the firmware may touch.
        dump = run(["sfdisk", "--dump", self.disk]).stdout
        m = re.search(r"start=\s*(\d+), size=\s*(\d+), type=ef", dump)
        check(m, "no system partition in\n" + dump)
        self.esp = (int(m.group(1)) * 512, (int(m.group(1)) + int(m.group(2))) * 512)
        self.host_disk = self.snapshot("host.img")

    def fill_disk(self):
        """Gives the rest of both disks to a partition of their own."""
        for disk in (self.disk, self.host_disk):
            r = run(["sfdisk", "-q", "-a", disk], input="type=83\n")
            check(r.returncode == 0, "sfdisk: " + r.stderr)

    # ---- the two machines ----
    def boot(self, *flags):
        r = run([os.path.join(self.src, "scripts/efi-run"), self.disk, "--timeout", BOOT_LIMIT]
                + list(flags))
        check(r.returncode not in (124, 125), "the machine did not end with a status:\n"
              + r.stdout + r.stderr)
        text = r.stdout
        start = text.find("QZ (and)Fenwold\n")
        end = text.find("BootStage: Fenwold returned ")
        check(start >= 0 and end > start, "no installer run on the console:\n" + text)
        return r.returncode, text[start:end]

    def host(self, variables):
        os.makedirs(os.path.join(self.root, "uefi/vars"), exist_ok=True)
        folder = os.path.join(self.root, "fs/EFI/Fenwold")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.media, folder)
        with open(os.path.join(self.root, "device.toml"), "w") as f:
            f.write('[[stores]]\nname = "DSK1:"\nsize_mib = %d\nimage = "%s"\n'
                    % (DISK_MIB, self.host_disk))
        for name, value in variables.items():
            with open(os.path.join(self.root, "uefi/vars", "%s-%s" % (name, VENDOR)), "wb") as f:
                f.write(b"\x07\x00\x00\x00" + bytes([value]))
        env = dict(os.environ, FORMATTER_ROOT=self.root)
        r = run([os.path.join(self.build, "bin/Fenwold")], env=env, timeout=120)
        return r.returncode, r.stdout

    def host_variable(self, name):
        path = os.path.join(self.root, "uefi/vars", "%s-%s" % (name, VENDOR))
        return open(path, "rb").read()[4:] if os.path.exists(path) else None

    # ---- what the disks hold ----
    def differences(self, a, b):
        """Byte ranges outside the system partition where the two images differ."""
        size = os.path.getsize(a)
        check(size == os.path.getsize(b), "the disks differ in size")
        ranges = merge(data_ranges(a) + data_ranges(b))
        out = []
        with open(a, "rb") as fa, open(b, "rb") as fb:
            for lo, hi in ranges:
                for lo2, hi2 in ((lo, min(hi, self.esp[0])), (max(lo, self.esp[1]), hi)):
                    at = lo2
                    while at < hi2:
                        n = min(1 << 20, hi2 - at)
                        fa.seek(at)
                        fb.seek(at)
                        if fa.read(n) != fb.read(n):
                            out.append(at)
                            break
                        at += n
        return out

    def snapshot(self, name):
        path = os.path.join(self.work, name)
        r = run(["cp", "--sparse=always", self.disk, path])
        check(r.returncode == 0, r.stderr)
        return path

    def check_images(self):
        """The machine's install read back with the peers: sfdisk shows three
        partitions in the mobile-OS partition's virtual disk, and each holds
        what simg2img expands from its media files."""
        dump = run(["sfdisk", "--dump", self.disk]).stdout
        m = re.search(r"start=\s*(\d+), size=\s*\d+, type=3c", dump)
        check(m, "no enabled mobile-OS partition:\n" + dump)
        super_at = int(m.group(1)) * 512
        head = os.path.join(self.work, "super-head.img")
        with open(self.disk, "rb") as f, open(head, "wb") as out:
            f.seek(super_at)
            out.write(f.read(16 << 20))
        parts = re.findall(r"start=\s*(\d+), size=\s*(\d+), type=(\w+)",
                           run(["sfdisk", "--dump", head]).stdout)
        check([t for _, _, t in parts] == ["83"] * 3, "virtual disk: %s" % parts)
        for (start, size, _), name in zip(parts, ("root", "system", "cache")):
            files = sorted((f for f in os.listdir(self.media)
                            if f.startswith(name + ".img") and not f.endswith(".info")),
                           key=lambda f: int(f.split(".")[2]) if f.endswith(".lz") else 0)
            sparse = []
            for f in files:
                src = os.path.join(self.media, f)
                if f.endswith(".lz"):
                    dst = os.path.join(self.work, f[:-3] + ".simg")
                    check(run(["lzma_alone", "d", src, dst]).returncode == 0, "lzma_alone " + f)
                    src = dst
                sparse.append(src)
            expanded = os.path.join(self.work, name + ".expanded")
            r = run(["simg2img"] + sparse + [expanded])
            check(r.returncode == 0, "simg2img: " + r.stderr)
            want = open(expanded, "rb").read()
            with open(self.disk, "rb") as f:
                f.seek(super_at + int(start) * 512)
                got = f.read(len(want))
            check(got == want, "%s.img is not what simg2img expands" % name)

    def types(self, disk):
        return re.findall(r"type=([0-9a-f]+)", run(["sfdisk", "--dump", disk]).stdout)

    def same_as_host(self, efi, host, what):
        check(efi[0] == host[0], "%s: exit %d on the machine, %d on the host" % (what, efi[0], host[0]))
        check(efi[1] == host[1], "%s: the installer's lines differ\n--- machine\n%s--- host\n%s"
              % (what, efi[1], host[1]))
        diff = self.differences(self.disk, self.host_disk)
        check(not diff, "%s: the disks differ outside the system partition at %s" % (what, diff[:4]))


def data_ranges(path):
    out, fd = [], os.open(path, os.O_RDONLY)
    try:
        size, at = os.fstat(fd).st_size, 0
        while at < size:
            try:
                lo = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break
            hi = os.lseek(fd, lo, os.SEEK_HOLE)
            out.append((lo, hi))
            at = hi
    finally:
        os.close(fd)
    return out


def merge(ranges):
    out = []
    for lo, hi in sorted(ranges):
        if out and lo <= out[-1][1]:
            out[-1] = (out[-1][0], max(out[-1][1], hi))
        else:
            out.append((lo, hi))
    return out


# ---- the cases ----
def fresh_install_then_same_version(m):
    efi, host = m.boot("--enable", "1"), m.host({"AndroidEnableEx": 1})
    check(efi[0] == 0 and "Installing cache.img" in efi[1], "fresh install:\n" + efi[1])
    m.same_as_host(efi, host, "fresh install")
    m.check_images()
    # The variable store keeps "AndroidEnableEx" from the run before.
    before = m.snapshot("installed.img")
    efi = m.boot()
    check(efi[0] == 0, "second run: exit %d" % efi[0])
    check("Android current version: 1.0.0\n" in efi[1] and "Installing" not in efi[1],
          "second run rewrote images:\n" + efi[1])
    diff = m.differences(m.disk, before)
    check(not diff, "second run changed the disk at %s" % diff[:4])


def fresh_install_flag(m):
    m.boot("--enable", "1")
    m.host({"AndroidEnableEx": 1})
    efi, host = m.boot("--fresh", "1"), m.host({"AndroidFreshInstall": 1})
    check("Deleting Android Partitions\n" in efi[1] and efi[1].count("\nInstalling ") == 3,
          "forced install:\n" + efi[1])
    m.same_as_host(efi, host, "forced fresh install")
    check(m.host_variable("AndroidFreshInstall") is None, "the host kept the flag")
    # The flag was cleared on the machine too: the next start writes nothing.
    efi = m.boot()
    check(efi[0] == 0 and "Installing" not in efi[1], "flag not cleared:\n" + efi[1])


def disabled(m):
    efi, host = m.boot("--enable", "0"), m.host({"AndroidEnableEx": 0})
    check(efi[0] == 0 and "Fenwold: Fresh boot, creating Android Partition...\n" in efi[1],
          "disabled:\n" + efi[1])
    check("Installing" not in efi[1], "disabled, yet installed:\n" + efi[1])
    check("3a" in m.types(m.disk), "no disabled partition: %s" % m.types(m.disk))
    m.same_as_host(efi, host, "disabled")


def failing(status):
    """A run that fails: the same status and lines as on the host, and the
    machine still switches itself off. A status of None: any failure."""
    def case(m):
        efi, host = m.boot("--enable", "1"), m.host({"AndroidEnableEx": 1})
        check(efi[0] != 0 if status is None else efi[0] == status,
              "exit %d, expected %s:\n%s" % (efi[0], status, efi[1]))
        m.same_as_host(efi, host, "failing run")
    return case


# Changes to the media, made before the disk is laid out.
def damage_root(m):
    with open(os.path.join(m.media, "root.img"), "r+b") as f:
        f.write(b"\0\0\0\0")  # no sparse image signature


def truncate_root(m):
    path = os.path.join(m.media, "root.img")
    os.truncate(path, os.path.getsize(path) // 2)


def drop_part(m):
    os.remove(os.path.join(m.media, "system.img.1.lz"))


def miscount_parts(m):
    path = os.path.join(m.media, "system.img.info")
    text = open(path).read()
    open(path, "w").write(text.replace("SplitCount: 3", "SplitCount: 4"))


def no_free_space(m):
    m.fill_disk()
    efi, host = m.boot("--enable", "1"), m.host({"AndroidEnableEx": 1})
    check(efi[0] != 0 and "Fenwold: Error: Unable to create the partition\n" in efi[1],
          "full disk:\n" + efi[1])
    m.same_as_host(efi, host, "full disk")


def hung_machine(m):
    """A machine that never switches off (no boot stage: the firmware waits in
    its shell) is stopped at the time limit and reported."""
    r = run(["mdel", "-i", m.disk + "@@%d" % m.esp[0], "::/EFI/BOOT/BOOTIA32.EFI"],
            env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    check(r.returncode == 0, "mdel: " + r.stderr)
    r = run([os.path.join(m.src, "scripts/efi-run"), m.disk, "--timeout", "10"])
    check(r.returncode == 124, "exit %d:\n%s%s" % (r.returncode, r.stdout, r.stderr))
    check("efi-run: the machine did not switch off within 10 s; stopped\n" in r.stderr, r.stderr)


# name: (change to the media or None, the runs). Status low bytes: 14 Not Found.
CASES = {
    "fresh_install": (None, fresh_install_then_same_version),
    "fresh_install_flag": (None, fresh_install_flag),
    "disabled": (None, disabled),
    "no_free_space": (None, no_free_space),
    "hung_machine": (None, hung_machine),
    "damaged_image": (damage_root, failing(14)),
    "truncated_image": (truncate_root, failing(None)),
    "missing_part": (drop_part, failing(14)),
    "split_count_mismatch": (miscount_parts, failing(14)),
}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("case", choices=sorted(CASES))
    args = p.parse_args()
    change, body = CASES[args.case]
    with tempfile.TemporaryDirectory(prefix="fenwold-efi-") as work:
        m = Machine(args, work)
        try:
            m.make_media()
            if change is not None:
                change(m)
            m.make_disks()
            body(m)
        except Failure as e:
            print("FAILED %s: %s" % (args.case, e))
            return 1
    print("passed: %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
