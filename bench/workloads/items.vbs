Dim list, i, total, n, parts
list = ""
For i = 1 To 2000
   list = list & "item" & i & vbTab
Next
list = Left(list, Len(list) - 1)
total = 0
parts = Split(list, vbTab)
n = UBound(parts) + 1
For i = 1 To n
   parts = Split(list, vbTab)
   total = total + Len(parts(i - 1))
Next
WScript.Echo n & " " & total
