Greeting: all three, PNG, fit and comments
FirstName: Ada
E-mail: ada@example.org
PicData: 3 2 8
Image: 5 3 8

000102
7f80ff
