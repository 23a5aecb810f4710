"""The list of problems a check finds.

Each problem has a stable `code` (tests look for these), a `severity`
("error": the store would refuse, lose or misplace data, or a value points
outside where it may; "warning": the image differs from what the store
itself would have written, but stays usable), `where` it was found and a
`detail` text.
"""

ERROR, WARNING = "error", "warning"


class Problems:
    def __init__(self):
        self.items = []

    def add(self, severity, code, where, detail=""):
        self.items.append({"severity": severity, "code": code, "where": where,
                           "detail": detail})

    def error(self, code, where, detail=""):
        self.add(ERROR, code, where, detail)

    def warning(self, code, where, detail=""):
        self.add(WARNING, code, where, detail)

    def codes(self, severity=None):
        return {p["code"] for p in self.items if severity is None or p["severity"] == severity}

    def has_errors(self):
        return any(p["severity"] == ERROR for p in self.items)
