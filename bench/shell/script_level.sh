# Script-level workload, the kind of work boot and event scripts do:
# while loops over [ ] with arithmetic, case with several patterns, function
# calls with positional parameters, ${#p} and ${x##*/} style expansions,
# set -- and shift, read from a here-document in a loop, and printf with
# several conversions. No external programs and no command substitutions
# (those fork in other shells). Argument: iterations (12000).
n=${1:-12000}
classify() {
    case $1 in
    *.tar.gz | *.tgz) kind=archive ;;
    *.conf) kind=config ;;
    /etc/*) kind=etc ;;
    [0-9]*) kind=number ;;
    *) kind=other ;;
    esac
}
split_path() {
    dir=${1%/*}; base=${1##*/}; stem=${base%%.*}; ext=${base#*.}
    len=${#1}
}
sum_args() {
    total=0
    while [ $# -gt 0 ]; do
        total=$((total + $1))
        shift
    done
}
i=0 acc=0 count_archive=0 lines=0 out=
while [ $i -lt $n ]; do
    p=/etc/config/file$((i % 97)).tar.gz
    case $((i % 4)) in
    0) p=/etc/config/net$i.conf ;;
    1) p=/var/log/$i ;;
    2) p=$i.tgz ;;
    esac
    classify "$p"
    [ "$kind" = archive ] && count_archive=$((count_archive + 1))
    split_path "$p"
    acc=$(( (acc + len * 3 + ${#stem}) % 1000003 ))
    set -- $i $len $((i % 7)) 4
    sum_args "$@"
    acc=$(( (acc + total) % 1000003 ))
    if [ $((i % 50)) -eq 0 ]; then
        while read -r key value; do
            lines=$((lines + 1))
            [ "$key" = name ] && name=$value
        done <<EOF
name $stem
size $len
kind $kind
EOF
    fi
    printf '%s:%05d:%x:%-6s|%s\n' "$base" "$i" "$acc" "$ext" "$kind"
    i=$((i + 1))
done
printf '%d %d %d %s\n' "$acc" "$count_archive" "$lines" "$name"
