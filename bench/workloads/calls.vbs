Function fib(n)
   If n < 2 Then
      fib = n
   Else
      fib = fib(n - 1) + fib(n - 2)
   End If
End Function
WScript.Echo fib(27)
