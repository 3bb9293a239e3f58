// The route netlink channel of ip: opening it, dump requests and reading
// their answers, one-shot transactions, building request attributes, and
// the batches of deletes that flushing sends.
#include "net/ip/ip.h"

#include <sys/uio.h>

// Carries requests and answers over one route netlink socket. A dump is requested with a fresh
// sequence number saved in dump_seq, and nl_read_dump passes its messages to a filter until the
// end marker; nl_transact instead sends one request and waits for its own reply. For flushing, the
// filter calls flush_collect, which rewrites dumped objects as deletes in the batch that
// flush_batch points to, and nl_send_flush_batch writes them to the same socket. That sharing is
// why deletes take numbers from seq while dump_seq stays put, and why answers are peeked at before
// being removed. The nl_put_attr and nest functions build requests in a caller's buffer.
enum { NL_RECV_BUF = 8192, NL_PEEK_BUF = 1024 };

// Both must be set before a filter calls flush_collect, which uses them unchecked. The batch lives
// on the stack of the flushing function, so the pointer is good only while that function runs.
FlushBatch* flush_batch;
NetlinkChannel* flush_channel;

void nl_open_channel(NetlinkChannel* ch)
{
    ch->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (ch->fd < 0)
        fail_errno_str("socket");
    memset(&ch->local, 0, sizeof ch->local);
    ch->local.nl_family = AF_NETLINK;
    if (bind(ch->fd, reinterpret_cast<struct sockaddr*>(&ch->local), sizeof ch->local) < 0)
        fail_errno_str("bind");
    // Binding with port 0 lets the kernel pick one; it is read back because replies are matched
    // against local.nl_pid.
    socklen_t len = sizeof ch->local;
    if (getsockname(ch->fd, reinterpret_cast<struct sockaddr*>(&ch->local), &len) < 0)
        fail_errno_str("getsockname");
    ch->seq = static_cast<uint32_t>(time(nullptr));
    ch->dump_seq = 0;
}

void nl_close_channel(NetlinkChannel* ch)
{
    if (ch->fd >= 0)
        close(ch->fd);
    // Marks the channel closed, so closing it again does nothing.
    ch->fd = -1;
}

void nl_request_dump(NetlinkChannel* ch, int family, int type)
{
    struct {
        struct nlmsghdr h;
        struct rtgenmsg g;
        uint8_t pad[3];
    } req {};
    // The 16-byte header, the 1-byte family and 3 bytes of padding make a length that is a
    // multiple of four.
    static_assert(sizeof req == 20);
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = static_cast<uint16_t>(type);
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ROOT | NLM_F_MATCH;
    // dump_seq keeps this number while the answer is read. If the dump is 101 and flush_collect
    // numbers its deletes 102 and 103, the remaining dump messages still match 101.
    req.h.nlmsg_seq = ch->dump_seq = ++ch->seq;
    req.g.rtgen_family = static_cast<uint8_t>(family);
    if (write(ch->fd, &req, sizeof req) != static_cast<ssize_t>(sizeof req))
        fail_errno_str("can't send dump request");
}

int nl_send_dump_raw(NetlinkChannel* ch, struct nlmsghdr* req)
{
    // Stamps the caller's header, whose nlmsg_len must already be set. A short write counts as
    // failure, and reporting it is left to the caller.
    req->nlmsg_seq = ch->dump_seq = ++ch->seq;
    ssize_t n = write(ch->fd, req, req->nlmsg_len);
    return n == static_cast<ssize_t>(req->nlmsg_len) ? 0 : -1;
}

// One datagram from the socket; 0 at EOF. Errors other than EINTR warn
// "OVERRUN" and read again, as a full receive queue loses only messages.
static ssize_t nl_receive(NetlinkChannel* ch, char* buf, size_t size, int* msg_flags, bool* from_kernel)
{
    for (;;) {
        struct sockaddr_nl from {};
        struct iovec iov = {buf, size};
        struct msghdr msg {};
        msg.msg_name = &from;
        // recvmsg overwrites this with the actual length, so it is set again on every pass.
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n = recvmsg(ch->fd, &msg, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            warn_errno("OVERRUN");
            continue;
        }
        if (n == 0) {
            warn_msg("EOF on netlink");
            return 0;
        }
        if (msg.msg_namelen != sizeof from)
            fail_msg("sender address length == %d", static_cast<int>(msg.msg_namelen));
        // A message from another process carries its port: only what the
        // kernel (port 0) sent counts.
        *msg_flags = msg.msg_flags;
        *from_kernel = from.nl_pid == 0;
        if (static_cast<size_t>(n) > size)
            n = static_cast<ssize_t>(size);
        return n;
    }
}

// Returns only after the end of the dump was seen; every other way out of the loop leaves ok false
// and ends in fail_msg. Callers therefore need no result to check.
void nl_read_dump(NetlinkChannel* ch, NlFilter filter, void* arg)
{
    auto* buf = static_cast<char*>(alloc_or_fail(NL_RECV_BUF));
    bool ok = false;
    for (;;) {
        int flags = 0;
        bool from_kernel = false;
        ssize_t n = nl_receive(ch, buf, NL_RECV_BUF, &flags, &from_kernel);
        if (n == 0)
            break;
        int err = 0;
        // err has two meanings: an errno value with NLW_ERR_CODE and a count of leftover bytes
        // with NLW_REMNANT.
        int st = nl_walk_dump(buf, static_cast<size_t>(n), from_kernel ? 0 : 1, ch->local.nl_pid,
                              ch->dump_seq, filter, arg, &err);
        if (st == NLW_DONE) {
            ok = true;
            break;
        }
        if (st == NLW_ERR_SHORT) {
            warn_msg("ERROR truncated");
            break;
        }
        if (st == NLW_ERR_CODE) {
            errno = err;
            warn_errno("RTNETLINK answers");
            break;
        }
        if (st == NLW_CB_FAIL)
            break;
        // Tested before the remnant case, because a datagram cut by the buffer can leave a partial
        // message that is not a format error.
        if (flags & MSG_TRUNC) {
            warn_msg("message truncated");
            continue;
        }
        if (st == NLW_REMNANT)
            fail_msg("remnant of size %d!", err);
    }
    free(buf);
    if (!ok)
        fail_msg("dump terminated");
}

// Returns 0 on success and -1 on a refusal, EOF or failed send. With an answer buffer the first
// matching reply is copied there; without one, success is an acknowledgement, which is an
// NLMSG_ERROR message with code 0.
int nl_transact(NetlinkChannel* ch, struct nlmsghdr* req, struct nlmsghdr* answer, size_t answer_cap)
{
    req->nlmsg_seq = ++ch->seq;
    req->nlmsg_pid = 0;
    // Without this flag a successful request that returns no data would get no reply, and the loop
    // below would keep waiting.
    if (!answer)
        req->nlmsg_flags |= NLM_F_ACK;
    struct sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(ch->fd, req, req->nlmsg_len, 0, reinterpret_cast<struct sockaddr*>(&kernel), sizeof kernel) < 0) {
        warn_errno("can't talk to rtnetlink");
        return -1;
    }
    auto* buf = static_cast<char*>(alloc_or_fail(NL_RECV_BUF));
    int result = -1;
    for (;;) {
        int flags = 0;
        bool from_kernel = false;
        ssize_t n = nl_receive(ch, buf, NL_RECV_BUF, &flags, &from_kernel);
        if (n == 0)
            break;
        size_t len = static_cast<size_t>(n), off = 0;
        bool finished = false;
        while (len - off >= sizeof(struct nlmsghdr)) {
            auto* h = reinterpret_cast<struct nlmsghdr*>(buf + off);
            size_t mlen = h->nlmsg_len;
            // The lower bound guarantees that the walk moves forward, and the upper one keeps the
            // message inside the received bytes.
            if (mlen < sizeof(struct nlmsghdr) || mlen > len - off) {
                if (flags & MSG_TRUNC) {
                    warn_msg("truncated message");
                    finished = true;
                    break;
                }
                free(buf);
                fail_msg("malformed message: len=%d!", static_cast<int>(mlen));
            }
            size_t step = NLMSG_ALIGN(mlen);
            // The last message may lack its alignment padding: a length of 21 steps by 24, which
            // would pass the end, so off stops at len and len - off cannot wrap. Advancing here
            // also lets the continue below move on.
            off = step > len - off ? len : off + step;
            // Skips late replies to earlier requests and anything that did not come from the
            // kernel.
            if (!from_kernel || h->nlmsg_pid != ch->local.nl_pid || h->nlmsg_seq != req->nlmsg_seq)
                continue;
            if (h->nlmsg_type == NLMSG_ERROR) {
                finished = true;
                if (mlen < NLMSG_LENGTH(sizeof(struct nlmsgerr))) {
                    warn_msg("ERROR truncated");
                    break;
                }
                int code = nl_error_code(h);
                if (code == 0) {
                    if (answer) {
                        size_t c = mlen < answer_cap ? mlen : answer_cap;
                        memcpy(answer, h, c);
                        answer->nlmsg_len = static_cast<uint32_t>(c);
                    }
                    result = 0;
                    break;
                }
                errno = code;
                warn_errno("RTNETLINK answers");
                break;
            }
            if (answer) {
                // The copy is cut to the caller's buffer and its length says
                // so, so nothing later reads past it.
                size_t c = mlen < answer_cap ? mlen : answer_cap;
                memcpy(answer, h, c);
                answer->nlmsg_len = static_cast<uint32_t>(c);
                result = 0;
                finished = true;
                break;
            }
            // Only an acknowledgement was wanted, so a data message is reported and the wait goes
            // on.
            warn_msg("unexpected reply!");
        }
        if (finished)
            break;
        if (flags & MSG_TRUNC) {
            warn_msg("message truncated");
            continue;
        }
        if (off < len) {
            free(buf);
            fail_msg("remnant of size %d!", static_cast<int>(len - off));
        }
    }
    free(buf);
    return result;
}

// Appends one attribute and moves nlmsg_len past it. If it does not fit in cap, the message is
// left unchanged, which nl_nest_begin uses to detect failure. With 28 bytes used, 5 data bytes
// give rta_len 9, padded to 12, and a new message length of 40.
void nl_put_attr(struct nlmsghdr* n, size_t cap, int type, const void* data, size_t len)
{
    size_t alen = RTA_LENGTH(len);
    if (NLMSG_ALIGN(n->nlmsg_len) + RTA_ALIGN(alen) > cap)
        return;
    auto* rta = reinterpret_cast<struct rtattr*>(reinterpret_cast<char*>(n) + NLMSG_ALIGN(n->nlmsg_len));
    rta->rta_type = static_cast<uint16_t>(type);
    rta->rta_len = static_cast<uint16_t>(alen);
    if (len)
        memcpy(RTA_DATA(rta), data, len);
    // rta_len excludes the padding, which is zeroed so that no stale buffer bytes are sent.
    memset(reinterpret_cast<char*>(rta) + alen, 0, RTA_ALIGN(alen) - alen);
    n->nlmsg_len = static_cast<uint32_t>(NLMSG_ALIGN(n->nlmsg_len) + RTA_ALIGN(alen));
}

void nl_put_attr32(struct nlmsghdr* n, size_t cap, int type, uint32_t value)
{
    nl_put_attr(n, cap, type, &value, 4);
}

struct rtattr* nl_nest_begin(struct nlmsghdr* n, size_t cap, int type)
{
    uint32_t before = n->nlmsg_len;
    // Taken before the append, which moves nlmsg_len past the new header.
    auto* nest = reinterpret_cast<struct rtattr*>(reinterpret_cast<char*>(n) + NLMSG_ALIGN(n->nlmsg_len));
    nl_put_attr(n, cap, type, nullptr, 0);
    return n->nlmsg_len == before ? nullptr : nest;
}

void nl_nest_end(struct nlmsghdr* n, struct rtattr* nest)
{
    // Everything appended since nl_nest_begin becomes the content: a nest at offset 28 in a
    // message now 48 long gets length 20. A null nest, meaning the header did not fit, is ignored.
    if (nest)
        nest->rta_len = static_cast<uint16_t>(reinterpret_cast<char*>(n) + n->nlmsg_len - reinterpret_cast<char*>(nest));
}

// Turns a dumped object into a delete request at the end of the batch, sending the batch first if
// there is no room. Returns -1 only if that send fails.
int flush_collect(struct nlmsghdr* n, int delete_type)
{
    FlushBatch* b = flush_batch;
    size_t need = NLMSG_ALIGN(n->nlmsg_len);
    if (b->len + need > sizeof b->buf) {
        if (nl_send_flush_batch(flush_channel) < 0)
            return -1;
        if (need > sizeof b->buf)
            return 0;  // larger than any batch: cannot be deleted this way
    }
    auto* copy = reinterpret_cast<struct nlmsghdr*>(b->buf + b->len);
    memcpy(copy, n, n->nlmsg_len);
    memset(b->buf + b->len + n->nlmsg_len, 0, need - n->nlmsg_len);
    copy->nlmsg_type = static_cast<uint16_t>(delete_type);
    // Replaces the dump's flags. No acknowledgement is asked for, so a delete that works produces
    // no answer.
    copy->nlmsg_flags = NLM_F_REQUEST;
    copy->nlmsg_seq = ++flush_channel->seq;
    b->len += static_cast<int>(need);
    b->count++;
    return 0;
}

int nl_send_flush_batch(NetlinkChannel* ch)
{
    FlushBatch* b = flush_batch;
    if (b->len == 0)
        return 0;
    ssize_t w = write(ch->fd, b->buf, static_cast<size_t>(b->len));
    int len = b->len;
    // Emptied before the result is checked, so a failed batch is not sent twice.
    b->len = 0;
    if (w != len) {
        // A short write sets no errno, so one is supplied for the caller's message.
        if (w >= 0)
            errno = EIO;
        return -1;
    }
    // Look at the answers waiting: a refusal fails the batch; answers
    // saying an object is already gone (a secondary address removed with
    // its primary, a route deleted meanwhile) are taken off the queue, as
    // the object is flushed; anything else (the rest of a dump) stays.
    for (;;) {
        char peek[NL_PEEK_BUF];
        // Peeking leaves the datagram queued: flush_collect can send in the middle of a dump, and
        // the rest of that dump must still reach nl_read_dump.
        ssize_t n = recv(ch->fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
        // An empty queue is the normal end and means no refusal is waiting.
        if (n < 0)
            return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
        size_t off = 0, got = static_cast<size_t>(n);
        bool only_gone = got >= sizeof(struct nlmsghdr);
        while (got - off >= sizeof(struct nlmsghdr)) {
            auto* h = reinterpret_cast<struct nlmsghdr*>(peek + off);
            size_t mlen = h->nlmsg_len;
            if (mlen < sizeof(struct nlmsghdr) || mlen > got - off) {
                only_gone = false;
                break;
            }
            if (h->nlmsg_type != NLMSG_ERROR) {
                // The walk continues, since a refusal may follow in the same datagram.
                only_gone = false;
            } else {
                if (mlen < NLMSG_LENGTH(sizeof(struct nlmsgerr))) {
                    warn_msg("ERROR truncated");
                    errno = 0;
                    return -1;
                }
                int code = nl_error_code(h);
                if (code != ESRCH && code != ENOENT && code != EADDRNOTAVAIL) {
                    errno = code;
                    return -1;
                }
            }
            size_t step = NLMSG_ALIGN(mlen);
            off = step > got - off ? got : off + step;
        }
        if (!only_gone)
            return 0;
        // Removes the datagram just examined, so that the next pass peeks at a new one.
        if (recv(ch->fd, peek, sizeof peek, MSG_DONTWAIT) < 0)
            return 0;
    }
}

// Dumps and deletes until a pass queues nothing. The filter must call flush_collect for each
// object to delete, as only that raises the count. Returns 0 when done or 1 if a batch fails; the
// channel stays open for the caller.
int nl_flush_passes(NetlinkChannel* ch, int family, int type, NlFilter filter, void* arg)
{
    FlushBatch batch;
    flush_batch = &batch;
    flush_channel = ch;
    int status = 0;
    for (;;) {
        batch.count = 0;
        batch.len = 0;
        nl_request_dump(ch, family, type);
        nl_read_dump(ch, filter, arg);
        if (batch.count == 0)
            break;
        if (nl_send_flush_batch(ch) < 0) {
            warn_errno("can't send flush request");
            status = 1;
            break;
        }
    }
    // The batch is about to go out of scope, so the global must not keep its address.
    flush_batch = nullptr;
    return status;
}
