#!/usr/bin/env python3
"""A small eSCL scanner for the tests: flatbed, feeder and duplex feeder,
a limited resolution list, PNG pages with known content and fault modes.

It listens on 127.0.0.1 on a port the system picks and writes that port to
--port-file once it accepts connections. Every request is appended to
--log as one line: "METHOD PATH STATUS" (a POST of a job also names its
source, resolution and colour mode), so a test can count jobs and pages;
a page download also logs "started" when it begins (before --page-delay).

Pages (PNG, or JPEG through ImageMagick when a job asks for it): white
paper of the requested scan region at the resolution the
scanner really uses (the nearest offered one at or below the request), a
black one-inch square one inch from the top-left corner, and a one-inch
block of grey level 10 * sheet (fronts) or 10 * sheet + 5 (backs) one inch
to the right of it.

Faults (--fault, may repeat):
  busy503:N   the first N job requests answer 503 Service Unavailable
  busy409:N   the first N job requests answer 409 Conflict
  drop:K      the connection of the K-th page download is closed unanswered
  jam:K       the K-th page download answers 409 and the status says jammed
  empty       the feeder holds no paper

The feeder holds --sheets sheets; each fed sheet leaves it, so a second
batch finds only what the first left behind.
"""

import argparse
import http.server
import os
import socketserver
import struct
import subprocess
import sys
import threading
import time
import uuid
import xml.etree.ElementTree as ET
import zlib

NS = {
    "scan": "http://schemas.hp.com/imaging/escl/2011/05/03",
    "pwg": "http://www.pwg.org/schemas/2010/12/sm",
}


def png_bytes(width, height, grey, rows):
    """A PNG file of `rows` (bytes of one row each, no filter byte yet)."""
    raw = bytearray()
    for row in rows:
        raw.append(0)
        raw += row
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 0 if grey else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 6))
            + chunk(b"IEND", b""))


def page(width, height, dpi, grey, level):
    channels = 1 if grey else 3
    white = b"\xff" * channels
    def span(x0, x1, value):
        x0, x1 = max(0, min(width, x0)), max(0, min(width, x1))
        return x0, x1, bytes([value]) * channels
    inch = dpi
    rows = []
    plain = white * width
    for y in range(height):
        if inch <= y < 2 * inch:
            row = bytearray(plain)
            for x0, x1, v in (span(inch, 2 * inch, 0), span(3 * inch, 4 * inch, level)):
                row[x0 * channels:x1 * channels] = v * (x1 - x0)
            rows.append(bytes(row))
        else:
            rows.append(plain)
    return png_bytes(width, height, grey, rows)


class Scanner:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.jobs = {}
        self.job_requests = 0
        self.downloads = 0
        self.jammed = False
        self.faults = {}
        self.empty = False
        for fault in args.fault:
            name, _, count = fault.partition(":")
            if name == "empty":
                self.empty = True
            else:
                self.faults[name] = int(count or 1)
        self.resolutions = sorted(int(r) for r in args.resolutions.split(","))
        self.sheets_left = 0 if self.empty else args.sheets

    def real_resolution(self, asked):
        below = [r for r in self.resolutions if r <= asked]
        return below[-1] if below else self.resolutions[0]

    def capabilities(self):
        def resolutions():
            items = "".join(
                "<scan:DiscreteResolution><scan:XResolution>%d</scan:XResolution>"
                "<scan:YResolution>%d</scan:YResolution></scan:DiscreteResolution>" % (r, r)
                for r in self.resolutions)
            return "<scan:SupportedResolutions><scan:DiscreteResolutions>%s</scan:DiscreteResolutions></scan:SupportedResolutions>" % items

        def formats():
            kinds = ["image/" + f for f in self.args.formats.split(",")]
            return "".join("<pwg:DocumentFormat>%s</pwg:DocumentFormat>" % k for k in kinds) + "".join(
                "<scan:DocumentFormatExt>%s</scan:DocumentFormatExt>" % k for k in kinds)

        def caps(tag):
            return (
                "<scan:%s><scan:MinWidth>16</scan:MinWidth><scan:MaxWidth>2550</scan:MaxWidth>"
                "<scan:MinHeight>16</scan:MinHeight><scan:MaxHeight>3300</scan:MaxHeight>"
                "<scan:MaxScanRegions>1</scan:MaxScanRegions>"
                "<scan:SettingProfiles><scan:SettingProfile>"
                "<scan:ColorModes><scan:ColorMode>RGB24</scan:ColorMode><scan:ColorMode>Grayscale8</scan:ColorMode></scan:ColorModes>"
                "<scan:DocumentFormats>%s</scan:DocumentFormats>"
                "%s</scan:SettingProfile></scan:SettingProfiles>"
                "<scan:SupportedIntents><scan:Intent>Document</scan:Intent></scan:SupportedIntents>"
                "</scan:%s>" % (tag, formats(), resolutions(), tag))

        adf = ""
        if self.args.adf:
            adf = "<scan:Adf>%s%s<scan:AdfOptions>%s</scan:AdfOptions></scan:Adf>" % (
                caps("AdfSimplexInputCaps"), caps("AdfDuplexInputCaps") if self.args.duplex else "",
                "<scan:AdfOption>Duplex</scan:AdfOption>" if self.args.duplex else "")
        return (
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<scan:ScannerCapabilities xmlns:scan="%s" xmlns:pwg="%s">'
            "<pwg:Version>2.63</pwg:Version><pwg:MakeAndModel>%s</pwg:MakeAndModel>"
            "<pwg:SerialNumber>PL0001</pwg:SerialNumber><scan:UUID>%s</scan:UUID>"
            "<scan:Platen>%s</scan:Platen>%s</scan:ScannerCapabilities>"
            % (NS["scan"], NS["pwg"], self.args.model, self.args.uuid, caps("PlatenInputCaps"), adf))

    def status(self):
        # A job whose pages have all been fetched is done, deleted or not.
        busy = any(job.next < len(job.pages) for job in self.jobs.values())
        state = "Processing" if busy else "Idle"
        adf = ""
        if self.args.adf:
            adf_state = "ScannerAdfJam" if self.jammed else (
                "ScannerAdfEmpty" if self.sheets_left == 0 else "ScannerAdfLoaded")
            adf = "<scan:AdfState>%s</scan:AdfState>" % adf_state
        return ('<?xml version="1.0" encoding="UTF-8"?>'
                '<scan:ScannerStatus xmlns:scan="%s" xmlns:pwg="%s"><pwg:Version>2.63</pwg:Version>'
                "<pwg:State>%s</pwg:State>%s</scan:ScannerStatus>" % (NS["scan"], NS["pwg"], state, adf))


def jpeg_of(png):
    """The same picture as JPEG: the Python library has no encoder, ImageMagick has."""
    return subprocess.run(["convert", "png:-", "-quality", "95", "jpeg:-"], input=png, stdout=subprocess.PIPE,
                          check=True).stdout


class Job:
    def __init__(self, source, duplex, dpi, grey, width, height, sheets, jpeg=False):
        self.source, self.duplex, self.dpi, self.grey = source, duplex, dpi, grey
        self.jpeg = jpeg
        self.width, self.height = width, height
        # (sheet, back) of every page the job gives, in order.
        if source == "Platen":
            self.pages = [(1, False)]
        else:
            self.pages = []
            for sheet in range(1, sheets + 1):
                self.pages.append((sheet, False))
                if duplex:
                    self.pages.append((sheet, True))
        self.next = 0


def text_of(root, path):
    node = root.find(path, NS)
    return node.text.strip() if node is not None and node.text else ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scanner = None

    def log_message(self, *args):
        pass

    def record(self, status, extra=""):
        with open(self.scanner.args.log, "a") as log:
            log.write("%s %s %s%s\n" % (self.command, self.path, status, extra))

    def answer(self, status, body=b"", content_type="text/xml", headers=None, extra=""):
        self.record(status, extra)
        self.send_response(status)
        if body:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_GET(self):
        s = self.scanner
        path = self.path.split("?")[0]
        if path == "/eSCL/ScannerCapabilities":
            return self.answer(200, s.capabilities().encode())
        if path == "/eSCL/ScannerStatus":
            return self.answer(200, s.status().encode())
        parts = path.strip("/").split("/")
        if len(parts) == 4 and parts[:2] == ["eSCL", "ScanJobs"] and parts[3] == "NextDocument":
            return self.next_document(parts[2])
        if len(parts) == 4 and parts[:2] == ["eSCL", "ScanJobs"] and parts[3] == "ScanImageInfo":
            return self.answer(200, b"<ScanImageInfo/>")
        return self.answer(404)

    def next_document(self, job_id):
        s = self.scanner
        with s.lock:
            job = s.jobs.get(job_id)
            if job is None:
                return self.answer(404)
            if job.next >= len(job.pages):
                return self.answer(404)
            s.downloads += 1
            download = s.downloads
            index = job.next
        self.record("started")
        if s.args.page_delay > 0:
            time.sleep(s.args.page_delay)
        with s.lock:
            if job_id not in s.jobs:  # deleted while waiting
                return self.answer(404)
            if s.faults.get("drop") == download:
                self.record("dropped")
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if s.faults.get("jam") == download:
                s.jammed = True
                return self.answer(409)
            job.next = index + 1
            sheet, back = job.pages[index]
            if job.source != "Platen" and not back:
                s.sheets_left -= 1
        level = 10 * sheet + (5 if back else 0)
        body = page(job.width, job.height, job.dpi, job.grey, level)
        if job.jpeg:
            body = jpeg_of(body)
        return self.answer(200, body, "image/jpeg" if job.jpeg else "image/png", extra=" page=%d dpi=%d size=%dx%d" % (
            index + 1, job.dpi, job.width, job.height))

    def do_POST(self):
        s = self.scanner
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        if self.path.split("?")[0] != "/eSCL/ScanJobs":
            return self.answer(404)
        try:
            root = ET.fromstring(body)
        except ET.ParseError:
            return self.answer(400)
        source = text_of(root, "pwg:InputSource") or "Platen"
        duplex = text_of(root, "scan:Duplex").lower() == "true"
        asked = int(text_of(root, "scan:XResolution") or "300")
        grey = text_of(root, "scan:ColorMode") == "Grayscale8"
        jpeg = "jpeg" in (text_of(root, "scan:DocumentFormatExt") or text_of(root, "pwg:DocumentFormat"))
        region = root.find("pwg:ScanRegions/pwg:ScanRegion", NS)
        width_300 = int(text_of(region, "pwg:Width") or "2550") if region is not None else 2550
        height_300 = int(text_of(region, "pwg:Height") or "3300") if region is not None else 3300
        extra = " source=%s duplex=%s resolution=%d mode=%s format=%s" % (
            source, duplex, asked, "grey" if grey else "colour", "jpeg" if jpeg else "png")
        with s.lock:
            s.job_requests += 1
            for name, status in (("busy503", 503), ("busy409", 409)):
                if s.faults.get(name, 0) > 0:
                    s.faults[name] -= 1
                    return self.answer(status, extra=extra)
            if source == "Feeder" and s.sheets_left == 0:
                return self.answer(409, extra=extra)
            dpi = s.real_resolution(asked)
            width = max(1, width_300 * dpi // 300)
            height = max(1, height_300 * dpi // 300)
            job_id = uuid.uuid4().hex
            s.jobs[job_id] = Job(source, duplex, dpi, grey, width, height, s.sheets_left, jpeg)
        host = "127.0.0.1:%d" % self.server.server_address[1]
        return self.answer(201, headers={"Location": "http://%s/eSCL/ScanJobs/%s" % (host, job_id)},
                           extra=extra + " job=" + job_id)

    def do_DELETE(self):
        s = self.scanner
        parts = self.path.split("?")[0].strip("/").split("/")
        if len(parts) == 3 and parts[:2] == ["eSCL", "ScanJobs"]:
            with s.lock:
                found = s.jobs.pop(parts[2], None)
            return self.answer(200 if found else 404)
        return self.answer(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--model", default="Paperloom eSCL Test")
    parser.add_argument("--uuid", default="4509a320-00a0-008f-00b6-002507510eca")
    parser.add_argument("--resolutions", default="75,150,300,600")
    parser.add_argument("--formats", default="png,jpeg", help="offered page formats (sane-backends' escl reads jpeg only)")
    parser.add_argument("--adf", action="store_true")
    parser.add_argument("--duplex", action="store_true")
    parser.add_argument("--sheets", type=int, default=3)
    parser.add_argument("--page-delay", type=float, default=0.0)
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--lifetime", type=float, default=600.0, help="seconds before the server ends itself")
    args = parser.parse_args()
    Handler.scanner = Scanner(args)
    server = Server(("127.0.0.1", 0), Handler)
    open(args.log, "a").close()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(tmp, args.port_file)
    # Never outlive a test that forgot to end it.
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
