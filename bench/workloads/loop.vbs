Dim total, i
total = 0
For i = 1 To 1000000
   total = total + i Mod 1000
Next
WScript.Echo total
