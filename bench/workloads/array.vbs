Dim a(99999), i, total
For i = 0 To 99999
   a(i) = i * 2
Next
total = 0
For i = 0 To 99999
   total = total + a(i)
Next
WScript.Echo total
