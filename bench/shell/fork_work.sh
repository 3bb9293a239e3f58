# Fork-heavy workload: command substitutions and pipelines to programs.
n=${1:-300}
i=0; total=0
while [ $i -lt $n ]; do
    x=$(echo "$i")
    c=$(echo "a b c $x" | wc -w)
    total=$((total + c))
    echo "$x" | cat >/dev/null
    i=$((i + 1))
done
echo $total
