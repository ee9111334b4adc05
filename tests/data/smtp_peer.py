"""SMTP peer for the mail tests: three aiosmtpd servers on 127.0.0.1 (plain with AUTH, STARTTLS
required, implicit TLS), each requiring the login alice / s3cret.

usage: smtp_peer.py FOLDER CERT KEY

Writes FOLDER/ports ("plain starttls tls") once all three listen. Every accepted mail N gives
FOLDER/N.eml (the raw message) and FOLDER/N.json (envelope and the parts as Python's own MIME
parser reads them), the .json last, so its presence means the mail is complete.
"""
import base64
import email
import email.policy
import json
import os
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

folder, cert, key = sys.argv[1:4]
lock = threading.Lock()
counter = [0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"alice" and auth_data.password == b"s3cret"
    return AuthResult(success=ok, handled=False)  # False: the server answers 535 itself


class Handler:
    async def handle_DATA(self, server, session, envelope):
        with lock:
            counter[0] += 1
            n = counter[0]
        raw = envelope.original_content
        with open(os.path.join(folder, f"{n}.eml"), "wb") as f:
            f.write(raw)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        parts = []
        for part in (msg.iter_parts() if msg.is_multipart() else [msg]):
            parts.append({
                "content_type": part.get_content_type(),
                "charset": part.get_content_charset(),
                "disposition": part.get_content_disposition(),
                "filename": part.get_param("name"),
                "payload": base64.b64encode(part.get_payload(decode=True)).decode(),
            })
        info = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "port": server.transport.get_extra_info("sockname")[1],
            "subject": str(msg["subject"]),
            "from": str(msg["from"]),
            "to": str(msg["to"]),
            "date": str(msg["date"]),
            "message_id": str(msg["message-id"]),
            "content_type": msg.get_content_type(),
            "parts": parts,
        }
        tmp = os.path.join(folder, f"{n}.json.tmp")
        with open(tmp, "w") as f:
            json.dump(info, f)
        os.rename(tmp, os.path.join(folder, f"{n}.json"))
        return "250 OK"


def context():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx


common = dict(authenticator=authenticator, auth_required=True)
ports = [free_port(), free_port(), free_port()]
controllers = [
    Controller(Handler(), hostname="127.0.0.1", port=ports[0], auth_require_tls=False, **common),
    Controller(Handler(), hostname="127.0.0.1", port=ports[1], tls_context=context(), require_starttls=True,
               **common),
    Controller(Handler(), hostname="127.0.0.1", port=ports[2], ssl_context=context(), auth_require_tls=False,
               server_hostname="localhost", **common),
]
for c in controllers:
    c.start()
with open(os.path.join(folder, "ports.tmp"), "w") as f:
    f.write(" ".join(str(p) for p in ports))
os.rename(os.path.join(folder, "ports.tmp"), os.path.join(folder, "ports"))
try:
    while True:
        time.sleep(3600)
finally:
    for c in controllers:
        c.stop()
