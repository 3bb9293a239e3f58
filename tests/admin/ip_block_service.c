/* A stand-in for the device's IP-blocking service, for the login tests:
 * registers the bus object "ip_block" with the methods "push" and "unblock"
 * and appends one line per call to a log file:
 *   METHOD name=value(type) name=value(type) ...
 * Usage: ip_block_service SOCKET LOGFILE READYFILE */
#include <stdio.h>
#include <stdlib.h>
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>

static const char *log_path;

static int record(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
                  const char *method, struct blob_attr *msg)
{
    FILE *f = fopen(log_path, "a");
    struct blob_attr *cur;
    size_t rem;
    (void)ctx; (void)obj; (void)req;
    if (!f)
        return UBUS_STATUS_UNKNOWN_ERROR;
    fprintf(f, "%s", method);
    blob_for_each_attr(cur, msg, rem) {
        if (blobmsg_type(cur) == BLOBMSG_TYPE_STRING)
            fprintf(f, " %s=%s(string)", blobmsg_name(cur), (char *)blobmsg_data(cur));
        else
            fprintf(f, " %s=?(type %d)", blobmsg_name(cur), blobmsg_type(cur));
    }
    fprintf(f, "\n");
    fclose(f);
    return 0;
}

static struct ubus_method methods[] = {
    { .name = "push", .handler = record },
    { .name = "unblock", .handler = record },
};
static struct ubus_object_type type = UBUS_OBJECT_TYPE("ip_block", methods);
static struct ubus_object object = {
    .name = "ip_block", .type = &type, .methods = methods, .n_methods = 2,
};

static void lost(struct ubus_context *ctx)
{
    (void)ctx;
    uloop_end();
}

int main(int argc, char **argv)
{
    struct ubus_context *ctx;
    FILE *ready;
    if (argc != 4)
        return 2;
    log_path = argv[2];
    uloop_init();
    ctx = ubus_connect(argv[1]);
    if (!ctx || ubus_add_object(ctx, &object) != 0)
        return 1;
    ctx->connection_lost = lost;
    ubus_add_uloop(ctx);
    ready = fopen(argv[3], "w");
    if (ready)
        fclose(ready);
    uloop_run();
    return 0;
}
