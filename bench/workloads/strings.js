var s = "", i, count = 0, pos, round;
for (i = 1; i <= 2000; i++) s = s + "abcdefghi" + (i % 10);
for (round = 1; round <= 120; round++) {
   pos = 0;
   for (;;) {
      pos = s.indexOf("5", pos);
      if (pos < 0) break;
      count = count + s.substr(pos - 3, 4).length;
      pos = pos + 1;
   }
}
WScript.Echo(s.length + " " + count);
