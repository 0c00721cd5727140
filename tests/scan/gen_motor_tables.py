#!/usr/bin/env python3
# Writes tests/scan/motor_table_values.h: python3 tests/scan/gen_motor_tables.py > tests/scan/motor_table_values.h
# Expected motor tables, computed independently of the driver: the exact value of
# start -/+ D (k/m)^e, rounded down; e = 3 as a fraction, e = the float 0.1f in 80-digit decimals.
import struct, math
from fractions import Fraction
from decimal import Decimal, getcontext, ROUND_FLOOR
getcontext().prec = 80
F01 = Decimal(struct.unpack('<f', struct.pack('<f', 0.1))[0])
def curve(n, start, end, e):
    if n < 4: return [end]*n
    acc = start > end; D = abs(start-end); m = n-4
    t = [60000 if acc else start]*2
    for k in range(1, m+1):
        if e == 3:
            ch = Fraction(D*k**3, m**3)
            v = Fraction(start) - ch if acc else Fraction(start) + ch
            ent = math.floor(v)
        else:
            ch = Decimal(D) * ((Decimal(k)/Decimal(m)).ln() * F01).exp()
            v = Decimal(start) - ch if acc else Decimal(start) + ch
            ent = int(v.to_integral_value(rounding=ROUND_FLOOR))
        t.append(ent & 0xFFFF)
    t += [end if acc else 60000]*2
    return t
cases = [
 # the carriage moves (periods in clocks: 4800 -> 12000, 1060 -> 2650, 530 -> 1325, 4800/3 -> 4000)
 ("power-on park, acceleration", 200, 12000, 2650, 0.1),
 ("power-on park, deceleration (2700 and 3050 exactly)", 100, 2650, 4000, 3),
 ("power-on fast moves, acceleration", 200, 12000, 1325, 0.1),
 ("power-on fast move, deceleration", 180, 1325, 4000, 3),
 ("power-on moves, deceleration", 180, 2650, 4000, 3),
 ("move to the white strip, acceleration", 70, 12000, 2650, 0.1),
 ("move to the white strip, deceleration", 30, 2650, 4000, 3),
 ("park before a scan, acceleration", 100, 12000, 2650, 0.1),
 ("park before a scan, deceleration", 60, 2650, 4000, 3),
 ("move before a scan, deceleration", 100, 1325, 4000, 3),
 ("way home after a scan, acceleration", 120, 12000, 1325, 0.1),
 # scan ramps (300-dpi colour), and grey 300 with its trimmed period
 ("300-dpi colour scan, acceleration", 70, 9600, 4263, 0.1),
 ("300-dpi colour scan, deceleration", 20, 4263, 4800, 3),
 ("300-dpi grey scan, acceleration", 70, 9600, 1622, 0.1),
 ("300-dpi grey scan, deceleration", 20, 1622, 4800, 3),
]
out = []
out.append("// Motor tables as the driver must build them on every platform, computed apart from the")
out.append("// driver (tests/scan/gen_motor_tables.py, kept beside): the exact value of start -/+ D (k/m)^e,")
out.append("// rounded down, with e = 3 in fractions and e = the float 0.1f to 80 decimal digits.")
out.append("#pragma once")
out.append("")
out.append("#include <cstdint>")
out.append("")
out.append("namespace s120::test {")
out.append("")
out.append("struct ExpectedCurve {")
out.append("    const char* what;")
out.append("    uint16_t n, start, end;")
out.append("    float exponent;")
out.append("    const uint16_t* entries;  // n of them")
out.append("};")
out.append("")
out.append("// clang-format off")
for i,(what,n,s,e,x) in enumerate(cases):
    t = curve(n,s,e,x)
    out.append("inline constexpr uint16_t kCurve%d[] = {" % i)
    line = "   "
    for v in t:
        piece = " %d," % v
        if len(line) + len(piece) > 100:
            out.append(line); line = "   "
        line += piece
    out.append(line)
    out.append("};")
out.append("// clang-format on")
out.append("")
out.append("inline constexpr ExpectedCurve kExpectedCurves[] = {")
for i,(what,n,s,e,x) in enumerate(cases):
    out.append('    {"%s", %d, %d, %d, %sf, kCurve%d},' % (what, n, s, e, "3.0" if x == 3 else "0.1", i))
out.append("};")
out.append("")
out.append("}  // namespace s120::test")
print("\n".join(out))
