#!/usr/bin/python3
"""SMTP fixtures of the sendmail suite, unprivileged on a free loopback port.

  sendmail_server.py DIR smtp     aiosmtpd with LOGIN/PLAIN authentication
                                  (user obuser, password $OB_SMTP_PASS) behind
                                  a proxy that logs every line to DIR/session.log;
                                  messages go to DIR/msg-N.{from,rcpt,data}
  sendmail_server.py DIR MODE     a broken server: endless, longline, close, silent

The port is written to DIR/port once the server listens.
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

DIR, MODE = sys.argv[1], sys.argv[2]
PASSWORD = os.environ.get("OB_SMTP_PASS", "").encode()


def announce(port):
    with open(os.path.join(DIR, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))


class Handler:
    count = 0

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.startswith("reject"):
            return "550 no such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        base = os.path.join(DIR, "msg-%d" % Handler.count)
        with open(base + ".from", "w") as f:
            f.write(envelope.mail_from or "")
        with open(base + ".rcpt", "w") as f:
            f.write("\n".join(envelope.rcpt_tos) + "\n")
        with open(base + ".data", "wb") as f:
            f.write(envelope.original_content)
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"obuser" and auth_data.password == PASSWORD
    with open(os.path.join(DIR, "auth.log"), "a") as f:
        f.write("%s %s %s\n" % (mechanism, auth_data.login.decode() if ok or isinstance(auth_data, LoginPassword) else "?",
                                "ok" if ok else "bad"))
    return AuthResult(success=ok, handled=False)


async def proxy(reader, writer, port, log):
    up_r, up_w = await asyncio.open_connection("127.0.0.1", port)

    async def pump(src, dst, tag):
        while True:
            line = await src.readline()
            if not line:
                break
            log.write(tag + line.decode(errors="replace").rstrip("\r\n") + "\n")
            log.flush()
            dst.write(line)
            await dst.drain()
        dst.close()

    await asyncio.gather(pump(reader, up_w, "C: "), pump(up_r, writer, "S: "), return_exceptions=True)


async def broken(reader, writer):
    if MODE == "endless":
        writer.write(b"220 hello\r\n")
        await reader.readline()  # EHLO
        try:
            while True:
                writer.write(b"250-" + b"x" * 60 + b"\r\n")
                await writer.drain()
        except (ConnectionError, OSError):
            pass
    elif MODE == "longline":
        writer.write(b"220 hello\r\n")
        await reader.readline()
        try:
            while True:
                writer.write(b"y" * 65536)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
    elif MODE == "close":
        writer.write(b"220 hello\r\n")
        await reader.readline()
        writer.write(b"250-mid")
        await writer.drain()
    elif MODE == "silent":
        await asyncio.sleep(60)
    writer.close()


async def main():
    if MODE == "smtp":
        backend = await asyncio.get_running_loop().create_server(
            lambda: SMTP(Handler(), authenticator=authenticator, auth_require_tls=False), "127.0.0.1", 0)
        backend_port = backend.sockets[0].getsockname()[1]
        log = open(os.path.join(DIR, "session.log"), "a")
        front = await asyncio.start_server(lambda r, w: proxy(r, w, backend_port, log), "127.0.0.1", 0)
    else:
        front = await asyncio.start_server(broken, "127.0.0.1", 0)
    announce(front.sockets[0].getsockname()[1])
    await asyncio.sleep(3600)


asyncio.run(main())
