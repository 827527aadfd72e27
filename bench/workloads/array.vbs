Dim a(99999), i, total, round
total = 0
For round = 1 To 3
   For i = 0 To 99999
      a(i) = i Mod 1000
   Next
   For i = 0 To 99999
      total = total + a(i)
   Next
Next
WScript.Echo total
