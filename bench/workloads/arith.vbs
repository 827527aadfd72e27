Dim n, f, i
n = 0
f = 0.0
For i = 1 To 300000
   n = (n + i * 7) Mod 1000003
   f = f + i / 4.0
   If n > 500000 Then
      n = n - 1
   End If
Next
WScript.Echo n & " " & Fix(f / 100)
