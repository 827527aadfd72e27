Dim total, i
total = 0
For i = 1 To 1000000
   total = total + i
Next
WScript.Echo total
