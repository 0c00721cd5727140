# Guest instructions a program executed under qemu user mode, from the log of
#   qemu-aarch64 -d in_asm,exec,nochain -D LOG PROGRAM...
# in_asm lists each translated block's instructions once; exec names the block at every
# execution (nochain: none runs on into the next unlogged), so the sum over the executions of
# each block's instruction count is the total.
/^IN:/ { inblock = 1; pc = ""; next }
inblock && /^0x[0-9a-f]+:/ {
  if (pc == "") pc = substr($1, 3, length($1) - 3)
  count[pc]++
  next
}
inblock && /^$/ { inblock = 0; next }
/^Trace / {
  split($4, field, "/")
  p = field[2]
  sub(/^0+/, "", p)
  total += count[p]
  next
}
END { printf "%.0f\n", total }
