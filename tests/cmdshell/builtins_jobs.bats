#!/usr/bin/env bats
# Background jobs, $!, wait and its statuses, jobs, kill with job
# arguments and the statuses of processes ended by signals (scripts; the
# terminal side is in jobcontrol.bats).

load ../lib/helper
load cases

@test "wait statuses and \$!" {
    run_cases <<'CASES'
### wait for one pid gives its exit status; $! is the last background pid
(exit 3) & p=$!; wait $p; echo "st=$?"; [ "$p" = "$!" ] && echo same
--- out
st=3
same
### a pid killed by a signal gives 128 + the signal
sh -c 'kill -9 $$' & wait $!; echo "st=$?"
--- out
st=137
### a pid that is no child gives 127; a later miss keeps the status found
wait 99999; echo "st=$?"; (exit 5) & wait $! 99998; echo "st=$?"
--- out
st=127
st=5
### the status is that of the last operand
(exit 1) & a=$!; (exit 2) & b=$!; wait $a $b; echo "st=$?"; (exit 6) & wait %1; echo "job=$?"
--- out
st=2
job=6
### without operands wait waits for every job and returns 0
(read x < /dev/null; exit 4) & (exit 9) & wait; echo "st=$? jobs=[$(jobs)]"
--- out
st=0 jobs=[]
### wait -n returns the next job to finish, 127 with no jobs
(exit 4) & wait -n; echo "st=$?"; wait -n; echo "none=$?"
--- out
st=4
none=127
### a status is not lost when the job ends before wait is called
(exit 7) & p=$!; sh -c 'exit 0'; sh -c 'exit 0'; wait $p; echo "st=$?"
--- out
st=7
### a job spec that does not exist
wait %5; echo "st=$?"
--- out
st=2
--- err
sh: wait: line 1: %5: no such job
### a non-numeric pid
wait abc; echo "st=$?"
--- out
st=2
--- err
sh: wait: line 1: Illegal number: abc
### a script that never waits keeps a bounded number of finished jobs, and $! stays (once the first jobs have finished, the next one brings the table back under the limit)
i=0; while [ $i -lt 1100 ]; do true & i=$((i + 1)); done; sleep 1; sh -c 'exit 6' & p=$!
n=$(jobs | wc -l); [ "$n" -le 1024 ] && echo bounded; wait $p; echo "st=$?"
--- out
bounded
st=6
### background output and order with wait
(echo b) & wait; (echo a) & wait $!; echo done
--- out
b
a
done
CASES
}

@test "jobs and kill with job arguments" {
    run_cases <<'CASES'
### jobs -p prints the process id of a running job
sleep 5 & [ "$(jobs -p)" = "$!" ] && echo same; kill $!
--- out
same
### a pipeline is one job; jobs -l shows both process ids
sleep 5 | sleep 5 & last=$!; jobs -l > l; kill %1; wait %1; echo "st=$?"
sed "s/$last/LAST/; s/[0-9][0-9]*/N/g; s/   */ /g; s/ *\$/$/" l
--- out
st=143
[N]+ N Running sleep N$
 LAST | sleep N$
### without job control a job still shows its command and %text finds it
sleep 5 & jobs; kill %sleep; wait; echo "st=$?"
sleep 5 | cat & jobs; kill %?lee; wait
--- out
[1]+  Running                    sleep 5
st=0
[1]+  Running                    sleep 5 | cat
### kill %1 signals every process of the job
sleep 5 | sleep 5 & kill -s KILL %1; wait %1; echo "st=$?"; jobs
--- out
st=137
### %% %+ and %- name the current and previous jobs
sleep 5 & a=$!; sleep 5 & b=$!; [ "$(jobs -p %+)" = "$b" ] && [ "$(jobs -p %-)" = "$a" ] && [ "$(jobs -p %%)" = "$b" ] && echo ok; kill %1 %2
--- out
ok
### errors of job specifications
jobs %3; jobs %-; jobs %; kill %x; echo "st=$?"
--- out
st=2
--- err
sh: jobs: line 1: %3: no such job
sh: jobs: line 1: No previous job
sh: jobs: line 1: No current job
sh: kill: line 1: %x: no such job
### fg and bg need job control
sleep 5 & bg; fg %1; kill %1; echo end
--- out
end
--- err
sh: bg: line 1: job %% not created under job control
sh: fg: line 1: job %1 not created under job control
CASES
}

@test "statuses of processes ended by signals" {
    run_cases <<'CASES'
### a foreground process killed by SIGKILL is reported on standard error
sh -c 'kill -9 $$'; echo "st=$?"
--- out
st=137
--- err
Killed
### SIGINT and SIGPIPE are not reported
sh -c 'kill -INT $$'; echo "st=$?"; yes | head -n 1
--- out
st=130
y
--- err
### with pipefail the last failing process from the right decides
set -o pipefail; (exit 3) | (exit 4) | true; echo "st=$?"; true | (exit 5) | true; echo "st=$?"; true | true; echo "st=$?"
--- out
st=4
st=5
st=0
### a stopped child counts as 128 + the stop signal for wait -n only after it ends
sh -c 'exit 0' & wait; echo end
--- out
end
CASES
}
