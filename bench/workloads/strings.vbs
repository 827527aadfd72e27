Dim s, i, count, pos, round
s = ""
For i = 1 To 2000
   s = s & "abcdefghi" & (i Mod 10)
Next
count = 0
For round = 1 To 120
   pos = 1
   Do
      pos = InStr(pos, s, "5")
      If pos = 0 Then Exit Do
      count = count + Len(Mid(s, pos - 3, 4))
      pos = pos + 1
   Loop
Next
WScript.Echo Len(s) & " " & count
