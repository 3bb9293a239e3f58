// jobs, fg, bg, wait and kill: the builtins over the job table.
#include "cmdshell/builtins/builtins.h"
#include "cmdshell/jobs.h"

// Turns the arguments of the job builtins into job table indexes, by job_from_spec or job_by_pid,
// and passes those to the functions that print, restart or wait for jobs. fg and bg share fg_bg
// and differ in one flag. kill works differently: it rewrites its %job words as text and lets the
// kill applet do the rest.
int jobs_builtin(int argc, char** argv) {
    int mode = 0, c;
    while ((c = builtin_getopt(argv, "lp")) != 0) mode = c == 'l' ? JL_PIDS : JL_PGID;
    ParentJobsView view;
    if (bopt_index >= argc) {
        reap_finished();
        list_jobs(mode);
        return 0;
    }
    for (int i = bopt_index; i < argc; i++) print_job(job_from_spec(argv[i], false), mode);
    return 0;
}

static int fg_bg(int argc, char** argv, bool foreground) {
    builtin_getopt(argv, "");
    int status = 0;
    int i = bopt_index;
    // The body runs at least once, so without arguments it acts on %%, the current job.
    do {
        int j = job_from_spec(i < argc ? argv[i] : "%%", true);
        status = restart_job(j, foreground);
    } while (++i < argc);
    return status;
}

int fg_builtin(int argc, char** argv) { return fg_bg(argc, argv, true); }
int bg_builtin(int argc, char** argv) { return fg_bg(argc, argv, false); }

int wait_builtin(int argc, char** argv) {
    bool next = false;
    while (builtin_getopt(argv, "n") != 0) next = true;
    if (bopt_index >= argc) {
        int r = wait_any_job(next);
        // A negative result means that a trapped signal cut the wait short; signal 2 gives 130.
        return r < 0 ? 128 + pending_trapped_signal() : r;
    }
    // Remains the result when none of the given pids belongs to a job.
    int status = 127;
    for (int i = bopt_index; i < argc; i++) {
        const char* a = argv[i];
        int j;
        if (*a == '%') {
            j = job_from_spec(a, false);
        } else {
            pid_t pid = parse_number(a);
            reap_finished();
            j = job_by_pid(pid);
            // A pid counts only as the last process of its job; an earlier member of a pipeline is
            // treated as unknown.
            if (j >= 0 && job_last_pid(j) != pid) j = -1;
            if (j < 0) continue;
        }
        int r = wait_for_job_arg(j);
        if (r < 0) return 128 + pending_trapped_signal();
        status = r;
    }
    return status;
}

// %job arguments become the job's process group (or its processes); the
// rest is the kill applet's argument handling.
int kill_builtin(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); i++)
        if (args[i][0] == '%') args[i] = job_kill_targets(args[i].c_str());
    std::vector<char*> av;
    // av points into the strings of args, so args must stay unchanged until the applet returns.
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    out_flush();
    return run_applet_entry("kill", av.data());
}
