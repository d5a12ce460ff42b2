PicData: 2 2 8

00010203