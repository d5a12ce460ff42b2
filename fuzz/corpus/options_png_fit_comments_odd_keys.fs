Gigantic key that PNG cannot take as a keyword because it runs on well past the seventy-nine bytes: x
	Tabbed: value
Greek: ст end
PicData: 1 1 8

7f