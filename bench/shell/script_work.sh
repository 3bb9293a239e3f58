# Script-level workload: loops with arithmetic, parameter expansions,
# function calls, case, here-documents and the read/printf/test builtins.
n=${1:-20000}
add() { r=$(( $1 + $2 )); }
i=0; sum=0; s=""
while [ $i -lt $n ]; do
    add $sum $i; sum=$r
    v="file$i.tar.gz"
    base=${v%%.*}; ext=${v#*.}; len=${#v}
    case $ext in
    tar.gz) t=1 ;;
    *) t=0 ;;
    esac
    if [ $((i % 100)) -eq 0 ]; then
        read a b <<EOF
$base $len
EOF
        s=$(printf '%s-%s' "$a" "$b")
    fi
    i=$((i + 1))
done
printf '%s %s %s\n' "$sum" "$s" "$t"
